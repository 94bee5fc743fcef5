#version 450
// Compute wrapper of the shared height-cell body: proves the header compiles as GLSL and
// yields valid SPIR-V.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 64) in;

layout(std140, binding = 0) uniform Uniforms {
  int noise_seed;
  int base_height_cm;
  int height_scale_cm;
  int origin_x;
  int origin_z;
  int step;
  uint count;
};
layout(std430, binding = 1) readonly buffer Erosion { int erosion[]; };
layout(std430, binding = 2) writeonly buffer Heights { int heights[]; };

int KemlinErosionDelta(int index) { return erosion[index]; }

#include "game/worldgen/api/terrain_height_body.h"

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= count) return;
  heights[i] = TerrainHeightSample(noise_seed, base_height_cm, height_scale_cm, origin_x, origin_z, step, i);
}
