// The meshlet shaders' per-thread decisions in the common subset of C++ and GLSL: which task
// a culling thread takes, what a meshlet that survived the level-of-detail and frustum
// tests does in each phase, where streaming requests go, how the vertex path turns a vertex
// number into a triangle corner, the distance fade and its dither, the group compaction of
// surviving tasks, and where the material resolve shades. The shaders and the CPU tests
// include the same lines; the geometry rules they build on are in scene_rules.h.
#ifndef KEMLIN_RENDER_SHADERS_MESHLET_RULES_H
#define KEMLIN_RENDER_SHADERS_MESHLET_RULES_H

#include "engine/render/shaders/scene_blocks.h"
#include "engine/render/shaders/scene_rules.h"

#ifdef __cplusplus
namespace kemlin::render::shader {
using namespace kemlin::render::blocks;
#endif

// Threads of a task-shader or cull group: one task each.
SC_CONST uint kMeshletTasksPerGroup = 32u;
// The vertex path draws 124 triangles of three corners for every surviving task.
SC_CONST uint kMeshletVertexPathVertices = 3u * kMeshletMaxTriangles;
// Bit 31 of an entry of "static tasks in view": the task's instance was not visible last frame.
SC_CONST uint kMeshletFreshTask = 0x80000000u;
// The first word of a dynamic task slot the assemblies left empty.
SC_CONST uint kMeshletNoTask = 0xFFFFFFFFu;

// Phases of a scene block.
SC_CONST uint kScenePhaseSingle = 0u;
SC_CONST uint kScenePhaseEarly = 1u;
SC_CONST uint kScenePhaseLate = 2u;
SC_CONST uint kScenePhaseShadow = 3u;
SC_CONST uint kScenePhaseCapture = 4u;

// Where a culling thread finds its task: nothing, word `index` of "static tasks in view"
// (an entry with the fresh bit), task `index` of the static list, or dynamic task `index`
// (still to be checked against its first word).
SC_CONST uint kMeshletSourceNone = 0u;
SC_CONST uint kMeshletSourceListed = 1u;
SC_CONST uint kMeshletSourceStatic = 2u;
SC_CONST uint kMeshletSourceDynamic = 3u;
struct MeshletTaskSlot {
  uint source;
  uint index;
};
// `listed` is word 0 of "static tasks in view"; `dynamic_written` word 1 of the assembly
// counters.
SC_FUNC MeshletTaskSlot MeshletTaskSlotOf(uint thread, uint dynamic, uint static_culled, uint listed, uint task_count,
                                          uint dynamic_base, uint dynamic_capacity, uint dynamic_written) {
  // Struct values are built member by member: C++ has no constructor for them.
  MeshletTaskSlot slot;
  slot.source = kMeshletSourceNone;
  slot.index = 0u;
  if (dynamic != 0u) {
    if (thread < min(dynamic_written, dynamic_capacity)) {
      slot.source = kMeshletSourceDynamic;
      slot.index = dynamic_base + thread;
    }
  } else if (static_culled != 0u) {
    if (thread < listed) {
      slot.source = kMeshletSourceListed;
      slot.index = 1u + thread;
    }
  } else if (thread < task_count) {
    slot.source = kMeshletSourceStatic;
    slot.index = thread;
  }
  return slot;
}

// A task's one word as the culling reads it: the task index, and whether its instance is fresh.
SC_FUNC uint MeshletListedTask(uint entry) { return entry & ~kMeshletFreshTask; }
SC_FUNC bool MeshletListedFresh(uint entry) { return (entry & kMeshletFreshTask) != 0u; }

// The normal-cone test of a meshlet at camera-relative centre `c`, radius `r`, with its
// cone axis already rotated into the view's frame: a cutoff of 1 or more keeps it.
SC_FUNC bool MeshletConeVisible(vec3 c, float r, vec3 axis, float cutoff) {
  if (cutoff >= 1.0f) return true;
  return SceneDot3(c, axis) < cutoff * SceneLength3(c) + r;
}

// What a meshlet that passed the level-of-detail choice and the frustum does. `occluded`
// is the pyramid test (asked only in late phases); `old_visible` its "meshlet visibility"
// word; `page_visible` the shadow page test of shadow views.
struct MeshletCullOutcome {
  bool draw;
  bool request;        // make its streaming requests
  bool write_visible;  // store `visible` into its "meshlet visibility" word
  bool visible;
  uint counter;  // scene stats counter a drawn meshlet adds to; 4 for none
};
SC_FUNC MeshletCullOutcome MeshletCullOutcomeOf(uint phase, bool dynamic_block, bool cone_visible, bool page_visible,
                                                bool occluded, bool old_visible, bool fresh) {
  MeshletCullOutcome o;
  o.draw = false;
  o.request = false;
  o.write_visible = false;
  o.visible = false;
  o.counter = 4u;
  if (phase == kScenePhaseShadow) {
    o.request = true;
    o.draw = page_visible;
    return o;
  }
  if (!cone_visible) return o;
  if (dynamic_block) {
    if (phase == kScenePhaseLate && occluded) return o;
    o.request = true;
    o.draw = true;
  } else if (phase == kScenePhaseCapture) {
    o.draw = true;
  } else if (phase == kScenePhaseEarly) {
    o.draw = old_visible && !fresh;
  } else if (phase == kScenePhaseLate) {
    bool old = old_visible && !fresh;
    o.visible = !occluded;
    o.write_visible = o.visible != old;
    o.request = o.visible;
    o.draw = o.visible && !old;
  } else {
    o.request = true;
    o.draw = true;
  }
  if (o.draw) {
    if (phase == kScenePhaseEarly) o.counter = 0u;
    if (phase == kScenePhaseSingle || phase == kScenePhaseLate) o.counter = 1u;
  }
  return o;
}

// The instance test of one slot: whether its tasks are listed this phase, and whether its
// instance is fresh (not visible last frame). `no_bounds` is a mesh without bounds (listed
// in every phase, never tested); `old_word` its "instance visibility" word; `pages` the
// shadow page test or the streamed-geometry exception of shadow views.
SC_CONST uint kInstanceNotListed = 0u;
SC_CONST uint kInstanceListed = 1u;
SC_CONST uint kInstanceListedFresh = 2u;
struct InstanceListing {
  uint word;  // its "instances listed" word
  bool write_visible;
  uint visible;
};
SC_FUNC InstanceListing InstanceListingOf(uint phase, uint task_count, bool no_bounds, bool in_frustum,
                                          bool occluded, uint old_word, bool pages) {
  InstanceListing l;
  l.word = kInstanceNotListed;
  l.write_visible = false;
  l.visible = 0u;
  if (task_count == 0u) return l;
  bool listed = false;
  bool fresh = false;
  if (no_bounds) {
    listed = true;
  } else if (phase == kScenePhaseSingle) {
    listed = in_frustum;
  } else if (phase == kScenePhaseEarly) {
    listed = in_frustum && old_word != 0u;
  } else if (phase == kScenePhaseShadow) {
    listed = in_frustum && pages;
  } else {
    bool visible = in_frustum && !occluded;
    l.visible = visible ? 1u : 0u;
    l.write_visible = visible != (old_word != 0u);
    listed = visible;
    fresh = visible && old_word == 0u;
  }
  if (listed) l.word = fresh ? kInstanceListedFresh : kInstanceListed;
  return l;
}

// The scene stats counter the task-list builder adds a group's listed tasks to: the late
// phase's own, none for shadow views, else the first phase's; 4 for none.
SC_FUNC uint InstanceListCounter(uint phase) {
  if (phase == kScenePhaseLate) return 3u;
  if (phase == kScenePhaseShadow) return 4u;
  return 2u;
}

// A listed slot's first task as the list carries it: the fresh bit marks a task of an
// instance that was not visible last frame.
SC_FUNC uint InstanceListEntry(uint first_task, uint listed_word) {
  return listed_word == kInstanceListedFresh ? (first_task | kMeshletFreshTask) : first_task;
}

// Which of a group's 64 slots the group's j-th listed task belongs to: the last slot whose
// exclusive prefix sum of task counts is not above j (slots without tasks are passed over).
SC_FUNC uint InstanceListFind(uint sums[64], uint j) {
  uint k = 0u;
  for (uint step = 32u; step > 0u; step >>= 1u) {
    if (sums[k + step] <= j) k += step;
  }
  return k;
}

// Streaming requests: pages 1..stream_pages only. Request k is the word pair 4 + 2k; the
// pages' last-request words follow the `max_requests` pairs.
SC_FUNC bool MeshletStreamPageValid(uint page, uint stream_pages) {
  return stream_pages != 0u && page >= 1u && page <= stream_pages;
}
SC_FUNC uint MeshletStreamRequestWord(uint k) { return 4u + 2u * k; }
SC_FUNC uint MeshletStreamPageWord(uint page, uint max_requests) { return 4u + 2u * max_requests + (page - 1u); }

// Corner `corner` (0..2) of a packed triangle: a vertex number of the meshlet.
SC_FUNC uint MeshletTriangleCorner(uint word, uint corner) { return (word >> (8u * corner)) & 255u; }

// The vertex path: vertex number n of a task's 372 names corner n mod 3 of triangle n / 3;
// triangles past the meshlet's own are degenerate.
struct MeshletVertexCorner {
  bool degenerate;
  uint triangle;
  uint corner;
};
SC_FUNC MeshletVertexCorner MeshletVertexCornerOf(uint n, uint triangle_count) {
  MeshletVertexCorner c;
  c.triangle = n / 3u;
  c.corner = n - 3u * c.triangle;
  c.degenerate = c.triangle >= triangle_count;
  return c;
}

// The camera-relative position of point v of an instance: both halves of the split double
// positions subtracted apart, so far instances keep their precision.
SC_FUNC vec3 SceneCameraRelative(vec3 position_hi, vec3 position_lo, vec3 camera_hi, vec3 camera_lo, vec4 rotation,
                                 float scale, vec3 v) {
  vec3 base = SceneAdd3(SceneSub3(position_hi, camera_hi), SceneSub3(position_lo, camera_lo));
  return SceneAdd3(base, SceneRotate(rotation, SceneScale3(v, scale)));
}

// The clip position of a camera-relative point (row vector times the rows r0..r3). An
// orthographic view (fourth column exactly 0, 0, 0, 1) keeps geometry in front of its near
// plane at the nearest depth rather than clipping it.
SC_FUNC vec4 SceneClipOf(vec3 c, vec4 r0, vec4 r1, vec4 r2, vec4 r3) {
  vec4 clip = SceneRowTimes(vec4(c.x, c.y, c.z, 1.0f), r0, r1, r2, r3);
  if (r0.w == 0.0f && r1.w == 0.0f && r2.w == 0.0f && r3.w == 1.0f) clip.z = min(clip.z, clip.w);
  return clip;
}

// Distance fade of an instance whose fade centre is `distance` from the camera: 0 nearer
// than start - width, 1 from start on; `width` is the band's raw half float.
SC_FUNC float MeshletFade(float distance, float start, float width) {
  float w = max(width, 0.001f);
  return clamp((distance - (start - w)) / w, 0.0f, 1.0f);
}
// The pixel (x, y) a fading surface drops: a fixed dither of the screen against the fade.
SC_FUNC bool MeshletFadeDrops(uint x, uint y, float fade) {
  if (!(fade > 0.0f)) return false;
  float n = fract(52.982918f * fract(0.06711056f * float(x) + 0.00583715f * float(y)));
  return n < fade;
}

// The material flags a pixel stage tests: without virtual textures a map marked virtual
// (bits 8..12) counts as absent (its bit 0..4 cleared).
SC_FUNC uint MeshletMaterialFlags(uint flags, bool virtual_textures) {
  if (virtual_textures) return flags;
  return flags & ~((flags >> 8u) & 31u);
}
SC_CONST uint kMaterialAlphaTested = 1u << 5u;
SC_CONST uint kMaterialHairCard = 1u << 17u;

// The 32-bit mix the hair cards' random thresholds come from.
SC_FUNC uint MeshletHash(uint x) {
  x ^= x >> 16u;
  x *= 0x7FEB352Du;
  x ^= x >> 15u;
  x *= 0x846CA68Bu;
  x ^= x >> 16u;
  return x;
}

// A hair card's look: its strands' edges and tips, their waver and bundling.
struct MeshletHairLook {
  float edge_lo;
  float edge_hi;
  float tip_lo;
  float tip_hi;
  float width_tip;
  float waver;
  float waver_frequency;
  float bundles;
  float fibre_floor;
};
SC_FUNC MeshletHairLook MeshletHairLookDefault() {
  MeshletHairLook look;
  look.edge_lo = 0.65f;
  look.edge_hi = 1.0f;
  look.tip_lo = 0.75f;
  look.tip_hi = 1.0f;
  look.width_tip = 0.4f;
  look.waver = 0.04f;
  look.waver_frequency = 11.0f;
  look.bundles = 5.0f;
  look.fibre_floor = 0.45f;
  return look;
}
// Coverage of a hair card at uv: u counts strands (0..7) across the card, v runs root to tip.
SC_FUNC float MeshletHairCoverage(float u, float v, MeshletHairLook look) {
  float strand = clamp(floor(u), 0.0f, 7.0f);
  float f = fract(u);
  float s = clamp(v, 0.0f, 1.0f);
  float edge_cover = 1.0f - smoothstep(look.edge_lo, look.edge_hi, abs(2.0f * f - 1.0f) / mix(1.0f, look.width_tip, s * s));
  float phi = float(MeshletHash(2u * uint(strand) + 1u) >> 8u) * (6.28318530718f / 16777216.0f);
  float b = 0.5f + 0.5f * cos(6.28318530718f * look.bundles * (f + look.waver * sin(s * look.waver_frequency + phi)) + phi);
  float fibre = mix(look.fibre_floor, 1.0f, b * b);
  float tip_cover = 1.0f - smoothstep(look.tip_lo, look.tip_hi, s);
  return edge_cover * fibre * tip_cover;
}
// Pixel (x, y)'s random threshold in frame `frame_index`; the pixel is dropped when the
// coverage is not above it.
SC_FUNC float MeshletHairThreshold(uint x, uint y, uint frame_index) {
  uint h = MeshletHash((x * 0x8DA6B343u) ^ (y * 0xD8163841u) ^ (frame_index * 0xCB1AB31Fu));
  return float(h >> 8u) * (1.0f / 16777216.0f);
}

// Group compaction of surviving tasks: a thread's place among the survivors of its group
// (`survivors` one bit per thread) is the count of survivors before it.
SC_FUNC uint MeshletCompactRank(uint survivors, uint thread) {
  uint before = thread == 0u ? 0u : survivors & (0xFFFFFFFFu >> (32u - thread));
  return uint(bitCount(before));
}

// Material resolve: the work-list entry of thread (x, y) of group g, and the pixel and
// shading point of a tile entry (a coarse entry shades its quad's centre and writes its
// top-left pixel).
SC_FUNC uint MeshletResolveEntry(uint group, uint x, uint y) { return group * 64u + y * 8u + x; }
struct MeshletResolvePixel {
  uint x;
  uint y;
  float shade_x;
  float shade_y;
};
SC_FUNC MeshletResolvePixel MeshletResolvePixelOf(uint entry) {
  uint quad = (entry >> 24u) & 15u;
  uint x = (entry & 0xFFFu) * 8u + (quad & 3u) * 2u;
  uint y = ((entry >> 12u) & 0xFFFu) * 8u + (quad >> 2u) * 2u;
  float offset = 1.0f;
  if ((entry & (1u << 30u)) == 0u) {
    x += (entry >> 28u) & 1u;
    y += (entry >> 29u) & 1u;
    offset = 0.5f;
  }
  MeshletResolvePixel p;
  p.x = x;
  p.y = y;
  p.shade_x = float(x) + offset;
  p.shade_y = float(y) + offset;
  return p;
}

// Perspective-correct barycentrics of screen point (px, py) in normalised device
// coordinates over a triangle of clip positions c0..c2, with their changes one pixel right
// (dx) and one pixel down (dy) for texture gradients; `step` is 2 / viewport size.
struct SceneBarycentrics {
  vec3 lambda;
  vec3 dx;
  vec3 dy;
};
SC_FUNC SceneBarycentrics SceneBarycentricsOf(vec4 c0, vec4 c1, vec4 c2, float px, float py, float step_x,
                                              float step_y) {
  vec3 k = vec3(1.0f / c0.w, 1.0f / c1.w, 1.0f / c2.w);
  float n0x = c0.x * k.x;
  float n0y = c0.y * k.x;
  float n1x = c1.x * k.y;
  float n1y = c1.y * k.y;
  float n2x = c2.x * k.z;
  float n2y = c2.y * k.z;
  float inv_d = 1.0f / ((n2x - n1x) * (n0y - n1y) - (n2y - n1y) * (n0x - n1x));
  vec3 a = vec3((n1y - n2y) * inv_d * k.x, (n2y - n0y) * inv_d * k.y, (n0y - n1y) * inv_d * k.z);
  vec3 b = vec3((n2x - n1x) * inv_d * k.x, (n0x - n2x) * inv_d * k.y, (n1x - n0x) * inv_d * k.z);
  float ddx = px - n0x;
  float ddy = py - n0y;
  float sa = a.x + a.y + a.z;
  float sb = b.x + b.y + b.z;
  float q = k.x + ddx * sa + ddy * sb;
  SceneBarycentrics r;
  r.lambda = SceneScale3(vec3(k.x + ddx * a.x + ddy * b.x, ddx * a.y + ddy * b.y, ddx * a.z + ddy * b.z), 1.0f / q);
  float qx = q + sa * step_x;
  float qy = q - sb * step_y;
  r.dx = SceneSub3(SceneScale3(SceneAdd3(SceneScale3(r.lambda, q), SceneScale3(a, step_x)), 1.0f / qx), r.lambda);
  r.dy = SceneSub3(SceneScale3(SceneSub3(SceneScale3(r.lambda, q), SceneScale3(b, step_y)), 1.0f / qy), r.lambda);
  return r;
}

// Scene capture: a visibility word names a drawn surface when it is not 0 and none of its
// kind bits (29..31) is set; anything else keeps the capture's cleared texels.
SC_FUNC bool SceneVisibilitySurface(uint word) { return word != 0u && SceneVisibilityKind(word) == 0u; }

// The 32-bit hash the capture's per-instance and per-leaf variation come from.
SC_FUNC uint MeshletVariationHash(uint x) {
  uint s = x * 747796405u + 2891336453u;
  s = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
  return (s >> 22u) ^ s;
}
// Three 10-bit fields of a hash, from bit 0 up, each over `divisor`.
SC_FUNC vec3 MeshletVariationFields(uint h, float divisor) {
  return vec3(float(h & 1023u) / divisor, float((h >> 10u) & 1023u) / divisor, float((h >> 20u) & 1023u) / divisor);
}
// An instance's variation seed from the bits of its split position, so it survives moves
// of the camera but not of the instance.
SC_FUNC uint MeshletVariationSeed(vec3 position_hi, vec3 position_lo) {
  return floatBitsToUint(position_hi.x) ^ (floatBitsToUint(position_hi.y) * 2654435769u) ^
         (floatBitsToUint(position_hi.z) * 2246822507u) ^ (floatBitsToUint(position_lo.x) * 3266489909u) ^
         (floatBitsToUint(position_lo.y) * 668265263u) ^ (floatBitsToUint(position_lo.z) * 374761393u);
}
// Four 8-bit unit values, the lowest byte first.
SC_FUNC vec4 MeshletUnitBytes(uint packed) {
  return vec4(float(packed & 255u) / 255.0f, float((packed >> 8u) & 255u) / 255.0f,
              float((packed >> 16u) & 255u) / 255.0f, float(packed >> 24u) / 255.0f);
}

// The hue variation's strengths (rotation, saturation, brightness) without a surface look.
SC_FUNC vec3 MeshletHueVariationDefault() { return vec3(0.6f, 0.3f, 0.25f); }
// Foliage hue: the colour in YIQ, its chroma turned and scaled and its brightness scaled by
// the instance's variation times strength h (the alpha of the material's foliage word).
SC_FUNC vec3 MeshletFoliageHue(vec3 colour, float h, uint seed, vec3 hue) {
  vec3 v = MeshletVariationFields(MeshletVariationHash(seed), 1023.0f);
  v = vec3(2.0f * v.x - 1.0f, 2.0f * v.y - 1.0f, 2.0f * v.z - 1.0f);
  float y = SceneDot3(colour, vec3(0.299f, 0.587f, 0.114f));
  float i = SceneDot3(colour, vec3(0.596f, -0.274f, -0.322f));
  float q = SceneDot3(colour, vec3(0.211f, -0.523f, 0.312f));
  float angle = v.x * h * hue.x;
  float chroma = 1.0f + v.y * h * hue.y;
  float c = cos(angle);
  float s = sin(angle);
  float i2 = (i * c - q * s) * chroma;
  float q2 = (i * s + q * c) * chroma;
  y *= 1.0f + v.z * h * hue.z;
  return vec3(clamp(y + 0.956f * i2 + 0.621f * q2, 0.0f, 1.0f), clamp(y - 0.272f * i2 - 0.647f * q2, 0.0f, 1.0f),
              clamp(y - 1.106f * i2 + 1.703f * q2, 0.0f, 1.0f));
}

// Leaves: per-leaf shade, dry patches and the lit underside, from the material's leaf_dry,
// leaf_underside and leaf_shade words; uv.y picks the leaf, uv.x runs base to tip.
SC_CONST uint kMaterialLeaves = 1u << 18u;
struct MeshletLeafSurface {
  vec3 colour;
  float roughness;
  float occlusion;
};
SC_FUNC MeshletLeafSurface MeshletLeafSurfaceOf(vec3 colour, float roughness, float occlusion, float u, float v,
                                                uint seed, uint dry_word, uint under_word, uint shade_word) {
  vec4 dry = MeshletUnitBytes(dry_word);
  vec4 under = MeshletUnitBytes(under_word);
  vec4 shade = MeshletUnitBytes(shade_word);
  uint g = MeshletVariationHash(seed);
  vec3 r = MeshletVariationFields(MeshletVariationHash(uint(floor(clamp(v, 0.0f, 1.0f) * 65535.0f)) ^ g), 1024.0f);
  float dry_on = r.y < dry.w * 2.0f * float(g >> 24u) / 256.0f ? 1.0f : 0.0f;
  float tone = 1.0f + (2.0f * r.x - 1.0f) * shade.y;
  colour = vec3(colour.x * tone * mix(1.0f, 2.0f * dry.x, dry_on), colour.y * tone * mix(1.0f, 2.0f * dry.y, dry_on),
                colour.z * tone * mix(1.0f, 2.0f * dry.z, dry_on));
  float lit = clamp(1.5f - shade.z / max(under.w, 1.0f / 256.0f) - 2.0f * r.z, 0.0f, 1.0f);
  MeshletLeafSurface leaf;
  leaf.colour = vec3(clamp(colour.x * mix(1.0f, 2.0f * under.x, lit), 0.0f, 1.0f),
                     clamp(colour.y * mix(1.0f, 2.0f * under.y, lit), 0.0f, 1.0f),
                     clamp(colour.z * mix(1.0f, 2.0f * under.z, lit), 0.0f, 1.0f));
  leaf.roughness = mix(roughness, 1.0f, 0.5f * lit);
  leaf.occlusion = occlusion * (1.0f - shade.x * (1.0f - clamp(u, 0.0f, 1.0f)));
  return leaf;
}

// The capture's three texels: albedo (diffuse colour after occlusion, distance to the
// camera), normal and roughness, emission.
struct MeshletCaptureTexels {
  vec4 albedo;
  vec4 normal;
  vec4 emissive;
};
SC_FUNC MeshletCaptureTexels MeshletCaptureTexelsOf(vec3 colour, float metallic, float occlusion, float distance,
                                                    vec3 normal, float roughness, vec3 emission) {
  float k = (1.0f - metallic) * occlusion;
  MeshletCaptureTexels t;
  t.albedo = vec4(colour.x * k, colour.y * k, colour.z * k, distance);
  t.normal = vec4(normal.x, normal.y, normal.z, roughness);
  t.emissive = vec4(emission.x, emission.y, emission.z, 0.0f);
  return t;
}

#ifdef __cplusplus
}  // namespace kemlin::render::shader
#endif
#endif
