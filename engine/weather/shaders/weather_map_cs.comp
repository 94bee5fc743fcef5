#version 460
// The cloud weather map: one texel a thread, 8 x 8 threads a group. Bound as the renderer binds
// every kernel: the pass constants and the output texture by descriptor index.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require

layout(local_size_x = 8, local_size_y = 8) in;

#include "engine/weather/api/weather_field_body.h"

// The 144-byte dispatch constants: the output texture's handle, 8 zero bytes, the field.
layout(set = 0, binding = 0, std140) uniform FieldDispatch {
  uvec2 output_handle;
  uvec2 unused;
  FieldParams params;
} field_dispatch[];
layout(set = 0, binding = 0, rgba8) uniform writeonly image2D images_rgba8[];
layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;

void main() {
  uint constants = push.pass.x;
  FieldParams params = field_dispatch[nonuniformEXT(constants)].params;
  uint target = field_dispatch[nonuniformEXT(constants)].output_handle.x;
  uvec2 texel = gl_GlobalInvocationID.xy;
  if (texel.x >= params.resolution || texel.y >= params.resolution) return;
  imageStore(images_rgba8[nonuniformEXT(target)], ivec2(texel), MapTexel(params, texel.x, texel.y));
}
