#version 460
// The instance test: one thread per instance slot lists (or not) the slot's tasks for this
// phase, keeps its visibility across frames, and the group counts its listed tasks.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/scene_bindings.glsl"
#include "engine/render/shaders/scene/scene_sway.glsl"
#include "engine/render/shaders/scene/meshlet_culling.glsl"

layout(local_size_x = 64) in;

shared uint s_tasks;

// A shadow view also draws streamed geometry that reaches past the finer level's square,
// so that coarse shadows keep it while its pages are not marked yet.
bool InstanceShadowFallback(InstanceCull cull, vec3 c, float r) {
  if (cull.streamed == 0u || SCENE.stream_pages == 0u || (LIGHTING.flags & kShadowFlagSun) == 0u) return false;
  uint level = LIGHTING.shadow_level;
  if (level == 0u) return true;
  ShadowConstants sc = shadow_blocks[nonuniformEXT(LIGHTING.shadow_constants.x)].shadow;
  vec2 q = vec2(dot(c, sc.light_x), dot(c, sc.light_y));
  vec2 origin = sc.levels[level - 1u].origin;
  float side = 32.0 * sc.levels[level - 1u].page_m;
  return any(lessThan(q - r, origin)) || any(greaterThan(q + r, origin + side));
}

void main() {
  if (gl_LocalInvocationIndex == 0u) s_tasks = 0u;
  barrier();
  uint slot = gl_GlobalInvocationID.x;
  if (slot < SCENE.instance_slots) {
    InstanceCull cull = instance_cull_buffers[nonuniformEXT(SCENE.instance_cull.x)].items[slot];
    bool no_bounds = cull.radius < 0.0;
    bool in_frustum = false;
    bool occluded = false;
    bool pages = false;
    uint old_word = 0u;
    uint phase = SCENE.phase;
    if (cull.task_count != 0u && !no_bounds) {
      Instance I = SceneInstance(slot);
      MeshletLod first = SceneLod(I.first_meshlet);
      vec3 c = SceneRelativeOf(I, cull.center);
      float r = (cull.radius + max(first.self_radius - cull.bind_lod_radius, 0.0)) * I.scale +
                SceneSwayMargin(slot, I.scale);
      in_frustum = MeshletInFrustum(c, r);
      if (phase == kScenePhaseShadow && in_frustum)
        pages = MeshletShadowPagesWanted(c, r) || InstanceShadowFallback(cull, c, r);
      if (phase != kScenePhaseSingle && phase != kScenePhaseShadow)
        old_word = word_rw_buffers[nonuniformEXT(SCENE.instance_visibility.x)].items[slot];
      if (phase != kScenePhaseSingle && phase != kScenePhaseEarly && phase != kScenePhaseShadow && in_frustum)
        occluded = MeshletOccluded(c, r);
    }
    InstanceListing listing = InstanceListingOf(phase, cull.task_count, no_bounds, in_frustum, occluded, old_word, pages);
    if (listing.write_visible)
      word_rw_buffers[nonuniformEXT(SCENE.instance_visibility.x)].items[slot] = listing.visible;
    word_rw_buffers[nonuniformEXT(SCENE.instance_listed.x)].items[slot] = listing.word;
    if (listing.word != kInstanceNotListed) atomicAdd(s_tasks, cull.task_count);
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u)
    word_rw_buffers[nonuniformEXT(SCENE.instance_group_tasks.x)].items[gl_WorkGroupID.x] = s_tasks;
}
