#version 460
// Scatters a planned batch of surface tiles into "SurfaceState" and "SurfaceCoat": 4 x 4
// groups of 8 x 8 threads cover one 32 x 32 slot, one z layer per target.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

// The bindless resource heap, viewed as word buffers, constant buffers and storage images.
layout(set = 1, binding = 0, std430) readonly buffer SurfaceUploadWords { uint words[]; } gResourceHeapWords[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } scatter_pc;

uint gUploadIndex;
uint SurfaceUploadWord(uint i) { return gResourceHeapWords[nonuniformEXT(gUploadIndex)].words[i]; }

#include "engine/surface/shaders/surface_scatter.h"

layout(set = 1, binding = 0, std140) uniform SurfaceScatterParams { SurfaceScatterPass params; } gResourceHeapPass[];
layout(set = 1, binding = 0) uniform writeonly image2D gResourceHeapImages[];

void main() {
  SurfaceScatterPass p = gResourceHeapPass[nonuniformEXT(scatter_pc.pass.x)].params;
  gUploadIndex = p.upload.x;
  uvec3 id = gl_GlobalInvocationID;
  uint tx;
  uint ty;
  uint state;
  uint coat;
  if (!SurfaceScatterTexel(id.x, id.y, id.z, p.entries, tx, ty, state, coat)) return;
  imageStore(gResourceHeapImages[nonuniformEXT(p.state.x)], ivec2(tx, ty), unpackUnorm4x8(state));
  imageStore(gResourceHeapImages[nonuniformEXT(p.coat.x)], ivec2(tx, ty), unpackUnorm4x8(coat));
}
