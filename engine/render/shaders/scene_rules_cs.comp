#version 460
// The scene's per-element rules as one compute entry, so the shared header is compiled and
// validated as GLSL: each thread decodes one word as a visibility word, a normal and a
// tangent, tests one sphere against a plane and the level-of-detail thresholds, and
// classifies one quad of the visibility words, and reads the depth pyramid's footprint of
// the sphere, and bends the sphere's centre as a swaying vertex.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene_rules.h"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std430) readonly buffer Words { uint words[]; };
layout(set = 0, binding = 1, std430) readonly buffer Spheres { vec4 spheres[]; };
layout(set = 0, binding = 2, std430) writeonly buffer Decoded { vec4 decoded[]; };
layout(set = 0, binding = 3, std430) readonly buffer ViewProj { vec4 rows[4]; };
layout(set = 0, binding = 4) uniform sampler2D hiz;
struct Bone {
  vec4 pivot_parent;  // xyz pivot, w the parent's bits
  vec4 axis_flex;
  vec4 frequency_phase;
};
layout(set = 0, binding = 5, std430) readonly buffer Bones { Bone bones[]; };
layout(set = 0, binding = 6, std430) writeonly buffer Offsets { vec4 offsets[]; };
layout(push_constant) uniform RulesPush { vec4 plane; uint count; float error_pixels;
                                       uint coarse_kinds; uint smooth_kinds; uint flags; } push;

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= push.count) return;
  uint word = words[i];
  uint repacked = ScenePackVisibility(SceneVisibilityKind(word), SceneVisibilityTask(word),
                                      SceneVisibilityTriangle(word));
  SceneTangent tangent = SceneDecodeTangent(word);
  vec4 sphere = spheres[i];
  bool outside = ScenePlaneOutside(push.plane, sphere.xyz, sphere.w);
  SceneOcclusionFootprint footprint = SceneOcclusionFootprintOf(rows[0], rows[1], rows[2], rows[3], sphere.xyz,
                                                                 sphere.w, 1024u, 1024u, 11u);
  int level = int(footprint.level);
  float far_depth = min(min(texelFetch(hiz, ivec2(footprint.x0, footprint.y0), level).x,
                            texelFetch(hiz, ivec2(footprint.x1, footprint.y0), level).x),
                        min(texelFetch(hiz, ivec2(footprint.x0, footprint.y1), level).x,
                            texelFetch(hiz, ivec2(footprint.x1, footprint.y1), level).x));
  bool occluded = footprint.testable && footprint.nearest < far_depth;
  float projected = SceneProjectedError(1.0, 1.0, length(sphere.xyz), sphere.w, 1.0, 1080.0);
  SceneLodChoice lod = SceneChooseLod(1.0, 2.0, word, projected, projected * 2.0, push.error_pixels);
  uint flags = (outside ? 1u : 0u) | (lod.keep ? 2u : 0u) | (lod.request ? 4u : 0u) | (occluded ? 8u : 0u);
  bool dither = SceneTileDitherFull(i & 7u, i >> 3u, push.count);
  bool coarse = SceneQuadCoarse(SceneVisibilityKind(word), word, words[i ^ 1u], words[i ^ 2u], words[i ^ 3u],
                                push.coarse_kinds, push.smooth_kinds, push.flags, dither);
  uint entry = ScenePackTileEntry(i & 7u, i >> 3u, i & 15u, i & 1u, (i >> 1u) & 1u, coarse);
  SceneSwayWind wind = SceneSwayWindOf(vec4(0.0, 0.0, 0.0, 1.0), 3.0, 1.0, 0.5, 10.0, 0.5, 0.5);
  SceneSwayBinding binding = SceneSwayBindingOf(sphere.xyz);
  uint bone = binding.bone;
  vec3 bent = sphere.xyz;
  float weight = binding.kind == 0u ? binding.weight : 1.0;
  for (int step = 0; step < 4 && bone < uint(bones.length()); ++step) {
    Bone b = bones[bone];
    bent = SceneSwayBoneBend(bent, b.pivot_parent.xyz, b.axis_flex.xyz, b.axis_flex.w, b.frequency_phase.x,
                             b.frequency_phase.y, weight, wind, 1.5, 0.25, 0.1, 2.0, 0.5);
    bone = floatBitsToUint(b.pivot_parent.w);
    weight = 1.0;
  }
  vec3 offset = SceneSwayFinish(sphere.xyz, SceneDecodeNormal(word), bent, binding, wind, 1.5, 0.5, 0.2, 0.01,
                                0.25, 0.1, 0.1, 1.0, 9.0, 0.2, 0.5, 0.5);
  offsets[i] = vec4(offset, uintBitsToFloat(SceneSwayHash(i, 255u)));
  decoded[i * 3u] = vec4(SceneDecodeNormal(word), uintBitsToFloat(repacked));
  decoded[i * 3u + 1u] = vec4(tangent.direction, tangent.handedness);
  decoded[i * 3u + 2u] = vec4(lod.priority, uintBitsToFloat(flags), uintBitsToFloat(entry), 0.0);
}
