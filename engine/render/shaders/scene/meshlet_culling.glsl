// The meshlet culling both launch paths share (the task shader and the cull compute): one
// thread per task, level of detail, frustum, normal cone, shadow pages or two-phase
// occlusion, streaming requests and the scene statistics. Include after scene_sway.glsl.
#ifndef KEMLIN_MESHLET_CULLING_GLSL
#define KEMLIN_MESHLET_CULLING_GLSL

#include "engine/render/shaders/shadow_blocks.glsl"

layout(set = 0, binding = 0, std140) uniform ShadowBlock { ShadowConstants shadow; } shadow_blocks[];

// The projected error of an error e on a sphere (P, rho) of instance I.
float MeshletProjectedError(Instance I, vec3 P, float rho, float e) {
  if (SCENE.phase == kScenePhaseShadow) return e * I.scale / max(SCENE.shadow_texel_m, 0.000001);
  vec4 row1 = SceneViewRow(1u);
  return SceneProjectedError(e, I.scale, length(SceneRelativeOf(I, P)), rho, length(row1.xyz), FRAME.viewport_size.y);
}

bool MeshletInFrustum(vec3 c, float r) {
  for (uint i = 0u; i < 6u; ++i) {
    if (ScenePlaneOutside(FRAME.frustum[i], c, r)) return false;
  }
  return true;
}

// The sphere against the depth pyramid of the previous phase.
bool MeshletOccluded(vec3 c, float r) {
  if (SCENE.hiz.x == 0u) return false;
  SceneOcclusionFootprint f = SceneOcclusionFootprintOf(SceneViewRow(0u), SceneViewRow(1u), SceneViewRow(2u),
                                                        SceneViewRow(3u), c, r, SCENE.hiz_size.x, SCENE.hiz_size.y,
                                                        SCENE.hiz_mips);
  if (!f.testable) return false;
  int level = int(f.level);
  uint hiz = SCENE.hiz.x;
  float farthest = min(min(texelFetch(textures[nonuniformEXT(hiz)], ivec2(f.x0, f.y0), level).x,
                           texelFetch(textures[nonuniformEXT(hiz)], ivec2(f.x1, f.y0), level).x),
                       min(texelFetch(textures[nonuniformEXT(hiz)], ivec2(f.x0, f.y1), level).x,
                           texelFetch(textures[nonuniformEXT(hiz)], ivec2(f.x1, f.y1), level).x));
  return f.nearest < farthest;
}

// The shadow view's page test: the sphere touches a page some pixel needs.
bool MeshletShadowPagesWanted(vec3 c, float r) {
  if ((LIGHTING.flags & kShadowFlagSun) == 0u) return true;
  ShadowConstants sc = shadow_blocks[nonuniformEXT(LIGHTING.shadow_constants.x)].shadow;
  uint level = LIGHTING.shadow_level;
  vec2 q = vec2(dot(c, sc.light_x), dot(c, sc.light_y));
  vec2 origin = sc.levels[level].origin;
  float page_m = sc.levels[level].page_m;
  ivec2 lo = max(ivec2(floor((q - r - origin) / page_m)), ivec2(0));
  ivec2 hi = min(ivec2(floor((q + r - origin) / page_m)), ivec2(31));
  if (hi.x < lo.x || hi.y < lo.y) return false;
  uint span = uint(hi.x - lo.x + 1);
  uint mask = span >= 32u ? 0xFFFFFFFFu : ((1u << span) - 1u) << uint(lo.x);
  uint table = LIGHTING.shadow_page_table.x;
  for (int y = lo.y; y <= hi.y; ++y) {
    if ((word_buffers[nonuniformEXT(table)].items[kShadowRowMaskBase + 32u * level + uint(y)] & mask) != 0u)
      return true;
  }
  return false;
}

// A streaming request for page p (1-based) with priority v: once per page and frame.
void MeshletRequestPage(uint page, float priority) {
  if (!MeshletStreamPageValid(page, SCENE.stream_pages) || SCENE.stream_requests.x == 0u) return;
  uint requests = SCENE.stream_requests.x;
  uint stamp = FRAME.frame_index + 1u;
  uint before =
      atomicExchange(word_rw_buffers[nonuniformEXT(requests)].items[MeshletStreamPageWord(page, SCENE.stream_max_requests)],
                     stamp);
  if (before == stamp) return;
  uint k = atomicAdd(word_rw_buffers[nonuniformEXT(requests)].items[0], 1u);
  if (k >= SCENE.stream_max_requests) return;
  word_rw_buffers[nonuniformEXT(requests)].items[MeshletStreamRequestWord(k)] = page - 1u;
  word_rw_buffers[nonuniformEXT(requests)].items[MeshletStreamRequestWord(k) + 1u] = floatBitsToUint(priority);
}

struct MeshletCullResult {
  bool draw;
  uint task;
  uint slot;  // instance slot
  uint sway;  // sway cache entry + 1, 0 for none
};

// Thread `index` of the launch culls its task.
MeshletCullResult MeshletCullTask(uint index) {
  MeshletCullResult result = MeshletCullResult(false, 0u, 0u, 0u);
  uint listed = 0u;
  if (SCENE.dynamic == 0u && SCENE.static_culled != 0u && SCENE.static_tasks.x != 0u)
    listed = word_buffers[nonuniformEXT(SCENE.static_tasks.x)].items[0];
  uint written = 0u;
  if (SCENE.dynamic != 0u && SCENE.assembly_counters.x != 0u)
    written = word_rw_buffers[nonuniformEXT(SCENE.assembly_counters.x)].items[1];
  MeshletTaskSlot source = MeshletTaskSlotOf(index, SCENE.dynamic, SCENE.static_culled, listed, SCENE.task_count,
                                             SCENE.dynamic_task_base, SCENE.dynamic_task_capacity, written);
  if (source.source == kMeshletSourceNone) return result;
  uint task = source.index;
  bool fresh = false;
  if (source.source == kMeshletSourceListed) {
    uint entry = word_buffers[nonuniformEXT(SCENE.static_tasks.x)].items[source.index];
    task = MeshletListedTask(entry);
    fresh = MeshletListedFresh(entry);
  }
  uvec2 pair = SceneTask(task);
  if (source.source == kMeshletSourceDynamic && pair.x == kMeshletNoTask) return result;
  Instance I = SceneInstance(pair.x);
  uint m = I.first_meshlet + pair.y;
  Meshlet M = SceneMeshlet(m);
  MeshletLod L = SceneLod(m);
  float margin = SceneSwayMargin(pair.x, I.scale);
  vec3 c = SceneRelativeOf(I, M.center);
  float r = M.radius * I.scale + margin;

  SceneLodChoice lod =
      SceneChooseLod(L.self_error, L.parent_error, L.refine_page,
                     MeshletProjectedError(I, L.self_center, L.self_radius, L.self_error),
                     MeshletProjectedError(I, L.parent_center, L.parent_radius, L.parent_error), SCENE.lod_error_pixels);
  if (!lod.keep || !MeshletInFrustum(c, r)) return result;

  bool dynamic_block = SCENE.dynamic != 0u;
  uint phase = SCENE.phase;
  bool cone = MeshletConeVisible(c, r, SceneRotate(I.rotation, M.cone_axis), M.cone_cutoff);
  bool pages = phase == kScenePhaseShadow && MeshletShadowPagesWanted(c, r);
  bool occluded = phase == kScenePhaseLate && MeshletOccluded(c, r);
  bool old_visible = false;
  if (!dynamic_block && (phase == kScenePhaseEarly || phase == kScenePhaseLate) && SCENE.visibility.x != 0u)
    old_visible = word_rw_buffers[nonuniformEXT(SCENE.visibility.x)].items[task] != 0u;
  MeshletCullOutcome outcome = MeshletCullOutcomeOf(phase, dynamic_block, cone, pages, occluded, old_visible, fresh);
  if (outcome.write_visible && SCENE.visibility.x != 0u)
    word_rw_buffers[nonuniformEXT(SCENE.visibility.x)].items[task] = outcome.visible ? 1u : 0u;
  if (outcome.request) {
    if (lod.request) MeshletRequestPage(L.refine_page, lod.priority);
    MeshletRequestPage(L.page, 0.0);
  }
  if (!outcome.draw) return result;
  if (outcome.counter < 4u && SCENE.stats.x != 0u)
    atomicAdd(word_rw_buffers[nonuniformEXT(SCENE.stats.x)].items[outcome.counter], 1u);
  result.draw = true;
  result.task = task;
  result.slot = pair.x;
  result.sway = margin > 0.0 ? SceneSwaySlot(task) : 0u;
  return result;
}

#endif
