#version 460
// The scene's decoding rules as one compute entry, so the shared header is compiled and
// validated as GLSL: each thread decodes one word as a visibility word, a normal and a
// tangent.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene_decode.h"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std430) readonly buffer Words { uint words[]; };
layout(set = 0, binding = 1, std430) writeonly buffer Decoded { vec4 decoded[]; };
layout(push_constant) uniform DecodePush { uint count; } push;

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= push.count) return;
  uint word = words[i];
  uint repacked = ScenePackVisibility(SceneVisibilityKind(word), SceneVisibilityTask(word),
                                      SceneVisibilityTriangle(word));
  SceneTangent tangent = SceneDecodeTangent(word);
  decoded[i * 2u] = vec4(SceneDecodeNormal(word), uintBitsToFloat(repacked));
  decoded[i * 2u + 1u] = vec4(tangent.direction, tangent.handedness);
}
