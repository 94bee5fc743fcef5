#version 450
// The cloud weather map: one texel a thread, 8 x 8 threads a group.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 8, local_size_y = 8) in;

#include "engine/weather/api/weather_field_body.h"

layout(std140, binding = 0) uniform Dispatch {
  uvec2 output_handle;
  uvec2 unused;
  FieldParams params;
};
layout(binding = 1, rgba8) uniform writeonly image2D weather_map;

void main() {
  uvec2 texel = gl_GlobalInvocationID.xy;
  if (texel.x >= params.resolution || texel.y >= params.resolution) return;
  imageStore(weather_map, ivec2(texel), MapTexel(params, texel.x, texel.y));
}
