// The scene shaders' per-element rules in the common subset of C++ and GLSL: the visibility
// word, the octahedral normal and tangent of `MeshVertexAttr`, the frustum plane test, the
// level-of-detail choice, the occlusion test's footprint on the depth pyramid, the sway
// bend and the material tiles' classification. The shaders and the CPU tests include the same lines.
#ifndef KEMLIN_RENDER_SHADERS_SCENE_RULES_H
#define KEMLIN_RENDER_SHADERS_SCENE_RULES_H

#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
namespace kemlin::render::shader {
using namespace kemlin::shader_common;
#endif

// Visibility word: bits 29..31 material kind, 7..28 task index + 1, 0..6 triangle; 0 means
// nothing was drawn there.
SC_FUNC uint ScenePackVisibility(uint kind, uint task, uint triangle) {
  return ((kind & 7u) << 29u) | (((task + 1u) & 0x3FFFFFu) << 7u) | (triangle & 0x7Fu);
}
SC_FUNC uint SceneVisibilityKind(uint word) { return word >> 29u; }
// The task index; 0 for a word whose task field is empty.
SC_FUNC uint SceneVisibilityTask(uint word) {
  uint task_plus_one = (word >> 7u) & 0x3FFFFFu;
  return task_plus_one == 0u ? 0u : task_plus_one - 1u;
}
SC_FUNC uint SceneVisibilityTriangle(uint word) { return word & 0x7Fu; }

// The unit vector of an octahedral pair in [-1, 1]; the lower hemisphere is folded.
SC_FUNC vec3 SceneOctahedral(float x, float y) {
  vec3 n = vec3(x, y, 1.0f - abs(x) - abs(y));
  float t = clamp(-n.z, 0.0f, 1.0f);
  n.x += n.x >= 0.0f ? -t : t;
  n.y += n.y >= 0.0f ? -t : t;
  float len = sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  return vec3(n.x / len, n.y / len, n.z / len);
}

// The signed low 16 bits of a word (sign-extending shifts).
SC_FUNC int SceneLowSigned16(uint packed) { return int(packed << 16u) >> 16; }

// Normal: a signed 16-bit pair, x low and y high, each over 32767.
SC_FUNC vec3 SceneDecodeNormal(uint packed) {
  return SceneOctahedral(float(SceneLowSigned16(packed)) / 32767.0f,
                         float(int(packed) >> 16) / 32767.0f);
}

// Tangent: x the signed low 16 bits over 32767, y bits 16..30 as a signed 15-bit value over
// 16383, bit 31 the bitangent's sign (set: -1). A word of 0 is no tangent: all zero.
struct SceneTangent {
  vec3 direction;
  float handedness;
};
SC_FUNC SceneTangent SceneDecodeTangent(uint packed) {
  SceneTangent t;
  t.direction = vec3(0.0f, 0.0f, 0.0f);
  t.handedness = 0.0f;
  if (packed == 0u) return t;
  int y = int((packed >> 16u) & 0x7FFFu);
  if (y >= 0x4000) y -= 0x8000;
  t.direction = SceneOctahedral(float(SceneLowSigned16(packed)) / 32767.0f, float(y) / 16383.0f);
  t.handedness = (packed & 0x80000000u) != 0u ? -1.0f : 1.0f;
  return t;
}

// A sphere is outside a plane when dot(p.xyz, c) + p.w < -r; outside any frustum plane, it
// is culled.
SC_FUNC bool ScenePlaneOutside(vec4 p, vec3 c, float r) { return p.x * c.x + p.y * c.y + p.z * c.z + p.w < -r; }

// The projected error, in pixels, of an error `e` at `distance` (camera to the sphere's
// centre) for a sphere of `radius` scaled by `scale`, on a screen `viewport_height` pixels
// tall with `proj_y` the length of the view-projection's vertical row.
SC_FUNC float SceneProjectedError(float e, float scale, float distance, float radius, float proj_y,
                                  float viewport_height) {
  return e * scale / max(distance - radius * scale, 0.01f) * proj_y * 0.5f * viewport_height;
}

// The level-of-detail choice of one meshlet from the projected errors of its own and its
// parent's sphere against `error_pixels`. A meshlet too coarse for the threshold asks for its
// refine page; with no finer page it is dropped, since its finer meshlets draw instead. A
// threshold of 0 or less keeps the finest meshlets and asks for every refine page.
struct SceneLodChoice {
  bool keep;
  bool request;
  float priority;
};
SC_FUNC SceneLodChoice SceneChooseLod(float self_error, float parent_error, uint refine_page, float self_projected,
                                      float parent_projected, float error_pixels) {
  SceneLodChoice choice;
  choice.keep = false;
  choice.request = false;
  choice.priority = 0.0f;
  if (error_pixels <= 0.0f) {
    choice.keep = self_error < 0.0f || refine_page != 0u;
    if (refine_page != 0u) {
      choice.request = true;
      choice.priority = max(self_projected, 0.001f);
    }
    return choice;
  }
  if (self_error >= 0.0f && self_projected > error_pixels) {
    if (refine_page == 0u) return choice;
    choice.request = true;
    choice.priority = self_projected;
  }
  choice.keep = parent_error >= 1.0e30f || parent_projected > error_pixels;
  return choice;
}

// The row vector p times the row-major matrix of rows r0..r3.
SC_FUNC vec4 SceneRowTimes(vec4 p, vec4 r0, vec4 r1, vec4 r2, vec4 r3) {
  return vec4(p.x * r0.x + p.y * r1.x + p.z * r2.x + p.w * r3.x, p.x * r0.y + p.y * r1.y + p.z * r2.y + p.w * r3.y,
                 p.x * r0.z + p.y * r1.z + p.z * r2.z + p.w * r3.z, p.x * r0.w + p.y * r1.w + p.z * r2.w + p.w * r3.w);
}

// Where the occlusion test of a sphere reads the depth pyramid (reversed depth: nearer is
// larger). The box around the sphere is projected by the view-projection rows r0..r3; the
// pyramid level is the one where its screen rectangle spans about a texel, and the four
// corner texels of that level are read. The sphere is occluded when `testable` and
// `nearest` is below the smallest of those four depths. A corner at or behind the eye, a
// box reaching depth 1 or an empty pyramid is never occluded.
struct SceneOcclusionFootprint {
  bool testable;
  uint level;
  uint x0;
  uint y0;
  uint x1;
  uint y1;
  float nearest;
};
SC_FUNC uint SceneHizTexel(float uv, uint size) { return min(uint(floor(uv * float(size))), size - 1u); }
SC_FUNC SceneOcclusionFootprint SceneOcclusionFootprintOf(vec4 r0, vec4 r1, vec4 r2, vec4 r3, vec3 c, float r,
                                                          uint hiz_width, uint hiz_height, uint hiz_mips) {
  SceneOcclusionFootprint f;
  f.testable = false;
  f.level = 0u;
  f.x0 = 0u;
  f.y0 = 0u;
  f.x1 = 0u;
  f.y1 = 0u;
  f.nearest = 0.0f;
  if (hiz_mips == 0u || hiz_width == 0u || hiz_height == 0u) return f;
  float min_x = 1e30f;
  float max_x = -1e30f;
  float min_y = 1e30f;
  float max_y = -1e30f;
  float max_z = -1e30f;
  for (int corner = 0; corner < 8; ++corner) {
    vec4 p = vec4(c.x + ((corner & 1) != 0 ? r : -r), c.y + ((corner & 2) != 0 ? r : -r),
                     c.z + ((corner & 4) != 0 ? r : -r), 1.0f);
    vec4 clip = SceneRowTimes(p, r0, r1, r2, r3);
    if (clip.w <= 0.0001f) return f;
    float x = clip.x / clip.w;
    float y = clip.y / clip.w;
    min_x = min(min_x, x);
    max_x = max(max_x, x);
    min_y = min(min_y, y);
    max_y = max(max_y, y);
    max_z = max(max_z, clip.z / clip.w);
  }
  if (max_z >= 1.0f) return f;
  float u0 = clamp(min_x * 0.5f + 0.5f, 0.0f, 1.0f);
  float v0 = clamp(-max_y * 0.5f + 0.5f, 0.0f, 1.0f);
  float u1 = clamp(max_x * 0.5f + 0.5f, 0.0f, 1.0f);
  float v1 = clamp(-min_y * 0.5f + 0.5f, 0.0f, 1.0f);
  float size_x = (u1 - u0) * float(hiz_width);
  float size_y = (v1 - v0) * float(hiz_height);
  float level_f = ceil(log2(max(max(size_x, size_y), 1.0f)));
  f.level = min(uint(level_f), hiz_mips - 1u);
  uint dx = max(hiz_width >> f.level, 1u);
  uint dy = max(hiz_height >> f.level, 1u);
  f.x0 = SceneHizTexel(u0, dx);
  f.y0 = SceneHizTexel(v0, dy);
  f.x1 = SceneHizTexel(u1, dx);
  f.y1 = SceneHizTexel(v1, dy);
  f.nearest = max_z;
  f.testable = true;
  return f;
}

// Vector steps written out per component, so both languages round alike.
SC_FUNC vec3 SceneAdd3(vec3 a, vec3 b) { return vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
SC_FUNC vec3 SceneSub3(vec3 a, vec3 b) { return vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
SC_FUNC vec3 SceneScale3(vec3 a, float s) { return vec3(a.x * s, a.y * s, a.z * s); }
SC_FUNC vec3 SceneCross3(vec3 a, vec3 b) {
  return vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
SC_FUNC float SceneDot3(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
SC_FUNC float SceneLength3(vec3 a) { return sqrt(SceneDot3(a, a)); }

// v rotated by the unit quaternion q: v + w t + q.xyz x t with t = 2 (q.xyz x v).
SC_FUNC vec3 SceneRotate(vec4 q, vec3 v) {
  vec3 u = vec3(q.x, q.y, q.z);
  vec3 t = SceneScale3(SceneCross3(u, v), 2.0f);
  return SceneAdd3(SceneAdd3(v, SceneScale3(t, q.w)), SceneCross3(u, t));
}

// The sway table's first probe of a task.
SC_FUNC uint SceneSwayHash(uint task, uint mask) {
  uint h = task * 2654435761u;
  return (h ^ (h >> 16u)) & mask;
}

// A vertex's binding to its rig, from the low 4 bits of its position's floats: the bone
// bits(x) | (bits(y) & 3) << 4, the kind bits(y) >> 2 (0 bone-weighted, 1 leaf, 2..3 rigid)
// and the weight bits(z) / 15.
struct SceneSwayBinding {
  uint bone;
  uint kind;
  float weight;
};
SC_FUNC SceneSwayBinding SceneSwayBindingOf(vec3 position) {
  uint x = floatBitsToUint(position.x) & 15u;
  uint y = floatBitsToUint(position.y) & 15u;
  uint z = floatBitsToUint(position.z) & 15u;
  SceneSwayBinding b;
  b.bone = x | ((y & 3u) << 4u);
  b.kind = y >> 2u;
  b.weight = float(z) / 15.0f;
  return b;
}

// The wind in the instance's own frame (rotation q): its horizontal direction, its speed
// and the bend strength it gives; a speed of 0 (or NaN) bends nothing.
struct SceneSwayWind {
  vec3 dir;
  float speed;
  float strength;
};
SC_FUNC SceneSwayWind SceneSwayWindOf(vec4 q, float wind_x, float wind_z, float gust, float full_wind_mps,
                                      float gust_base, float gust_gain) {
  vec3 local = SceneRotate(vec4(-q.x, -q.y, -q.z, q.w), vec3(wind_x, 0.0f, wind_z));
  vec3 flat_wind = vec3(local.x, 0.0f, local.z);
  SceneSwayWind w;
  w.speed = SceneLength3(flat_wind);
  w.dir = vec3(0.0f, 0.0f, 0.0f);
  w.strength = 0.0f;
  if (!(w.speed > 0.0f)) return w;
  w.dir = SceneScale3(flat_wind, 1.0f / w.speed);
  float a = full_wind_mps > 0.0f ? clamp(w.speed / full_wind_mps, 0.0f, 1.0f) : 1.0f;
  w.strength = a * (0.5f + 0.5f * a) * (gust_base + gust_gain * gust);
  return w;
}

// One bone of the chain turns x about the bone's pivot: downwind about axis x dir, plus a
// bob about axis x up, both scaled by the bone's flex, the wind's strength and the weight f.
SC_FUNC vec3 SceneSwayBoneBend(vec3 x, vec3 pivot, vec3 axis, float flex, float frequency, float bone_phase,
                               float f, SceneSwayWind wind, float time_s, float sway_phase, float bob,
                               float bob_rate, float bob_phase) {
  float theta = time_s * frequency + bone_phase + sway_phase;
  float e = flex * wind.strength;
  vec3 rv = SceneScale3(
      SceneAdd3(SceneScale3(SceneCross3(axis, wind.dir), e * (1.0f + 0.5f * sin(theta))),
                SceneScale3(SceneCross3(axis, vec3(0.0f, 1.0f, 0.0f)), bob * e * sin(bob_rate * theta + bob_phase))),
      f);
  float angle = SceneLength3(rv);
  if (angle > 0.0f) {
    vec3 k = SceneScale3(rv, 1.0f / angle);
    vec3 kd = SceneCross3(k, SceneSub3(x, pivot));
    x = SceneAdd3(SceneAdd3(x, SceneScale3(kd, sin(angle))), SceneScale3(SceneCross3(k, kd), 1.0f - cos(angle)));
  }
  return x;
}

// After the bone chain moved p to x: a leaf's flutter along its normal n, the trunk's bend
// downwind with height squared, and the cut to max_offset. Gives the offset added to p.
SC_FUNC vec3 SceneSwayFinish(vec3 p, vec3 n, vec3 x, SceneSwayBinding binding, SceneSwayWind wind, float time_s,
                             float gust, float max_offset, float trunk_flex, float sway_phase, float flutter,
                             float breath, float breath_rate, float flutter_rate, float flutter_wind,
                             float flutter_base, float flutter_gain) {
  if (binding.kind == 1u && binding.weight > 0.0f) {
    float wave = sin(time_s * flutter_rate + SceneDot3(p, vec3(61.0f, 47.0f, 53.0f)) + sway_phase);
    x = SceneAdd3(x, SceneScale3(n, wave * flutter * binding.weight * clamp(wind.speed * flutter_wind, 0.0f, 1.0f) *
                                        (flutter_base + flutter_gain * gust)));
  }
  float h = max(p.y, 0.0f);
  x = SceneAdd3(x, SceneScale3(wind.dir, trunk_flex * wind.strength *
                                             (1.0f + breath * sin(time_s * breath_rate + sway_phase)) * h * h));
  vec3 offset = SceneSub3(x, p);
  float len = SceneLength3(offset);
  if (len > max_offset) offset = len > 0.0f ? SceneScale3(offset, max_offset / len) : vec3(0.0f, 0.0f, 0.0f);
  return offset;
}

// A material tile entry: bits 0..11 tile x, 12..23 tile y, 24..27 quad (row x 4 + column),
// 28 pixel column and 29 pixel row in the quad, 30 coarse (one entry shades the whole quad).
SC_FUNC uint ScenePackTileEntry(uint tile_x, uint tile_y, uint quad, uint column, uint row, bool coarse) {
  uint word = (tile_x & 0xFFFu) | ((tile_y & 0xFFFu) << 12u) | ((quad & 15u) << 24u);
  if (coarse) return word | (1u << 30u);
  return word | ((column & 1u) << 28u) | ((row & 1u) << 29u);
}

// One tile in sixteen shades at full rate each frame, moving over the tiles, so coarse
// shading never settles on the same pixels.
SC_FUNC bool SceneTileDitherFull(uint tile_x, uint tile_y, uint frame_index) {
  return (tile_x * 5u + tile_y * 11u + frame_index) % 16u == 0u;
}

// Whether a pixel of material `kind` shades with its quad: the quad's four visibility words
// (0 outside the view) share one task, its kind is coarse and smooth here, variable-rate
// shading is on and the grid stable (flags bits 0 and 1), and the tile is not dithered.
SC_FUNC bool SceneQuadCoarse(uint kind, uint top_left, uint top_right, uint bottom_left, uint bottom_right,
                             uint coarse_kinds, uint smooth_kinds, uint flags, bool dither_full) {
  bool same = (top_left >> 7u) == (top_right >> 7u) && (top_left >> 7u) == (bottom_left >> 7u) &&
              (top_left >> 7u) == (bottom_right >> 7u);
  return top_left != 0u && same && ((coarse_kinds >> kind) & 1u) != 0u && (flags & 3u) == 3u && !dither_full &&
         ((smooth_kinds >> kind) & 1u) != 0u;
}

#ifdef __cplusplus
}  // namespace kemlin::render::shader
#endif
#endif
