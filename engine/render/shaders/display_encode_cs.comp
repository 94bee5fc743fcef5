#version 460
// The back buffer from the scene colour: sRGB for SDR, PQ in Rec.2020 for HDR10.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require
#include "engine/render/shaders/display_encode.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 0, rgba8) uniform writeonly image2D images_rgba8[];
layout(set = 0, binding = 0, rgb10_a2) uniform writeonly image2D images_rgb10a2[];
layout(set = 0, binding = 0, std140) uniform DisplayEncode { DisplayEncodeConstants c; } display_encode[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

void main() {
  DisplayEncodeConstants c = display_encode[nonuniformEXT(push.pass.x)].c;
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(textures[nonuniformEXT(c.source_index)], 0);
  if (texel.x >= size.x || texel.y >= size.y) return;
  vec4 scene = texelFetch(textures[nonuniformEXT(c.source_index)], texel, 0);
  if (c.hdr != 0u) {
    float r, g, b;
    Rec709ToRec2020(scene.r, scene.g, scene.b, r, g, b);
    vec4 encoded = vec4(HdrChannel(r, c.paper_white_nits, c.peak_nits, c.black_nits),
                        HdrChannel(g, c.paper_white_nits, c.peak_nits, c.black_nits),
                        HdrChannel(b, c.paper_white_nits, c.peak_nits, c.black_nits), 1.0);
    imageStore(images_rgb10a2[nonuniformEXT(c.target_index)], texel, encoded);
  } else {
    vec4 encoded = vec4(LinearToSrgb(scene.r), LinearToSrgb(scene.g), LinearToSrgb(scene.b), 1.0);
    imageStore(images_rgba8[nonuniformEXT(c.target_index)], texel, encoded);
  }
}
