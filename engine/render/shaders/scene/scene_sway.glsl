// Swaying instances: the published per-instance sway, bones and look, the cull margin,
// the sway table's slots and the bend of one vertex. Include after scene_bindings.glsl.
#ifndef KEMLIN_SCENE_SWAY_GLSL
#define KEMLIN_SCENE_SWAY_GLSL

struct InstanceSway {
  vec2 wind;  // world x and z, m/s
  float gust;
  uint rig;  // low 24 bits first bone + 1, high 8 bits bone count
  float max_offset;
  float trunk_flex;
  float phase;
  float flutter;
};
struct SwayBone {
  vec3 pivot;
  uint parent;
  vec3 axis;
  float flex;
  float frequency;
  float phase;
  float padding0;
  float padding1;
};
struct SwayLook {
  float full_wind_mps;
  float gust_base;
  float gust_gain;
  float breath;
  float breath_rate;
  float bob;
  float bob_rate;
  float bob_phase;
  float flutter_rate;
  float flutter_wind;
  float flutter_base;
  float flutter_gain;
};

layout(set = 0, binding = 0, std430) readonly buffer InstanceSwayBuffer { InstanceSway items[]; } instance_sway_buffers[];
layout(set = 0, binding = 0, std430) readonly buffer SwayBoneBuffer { SwayBone items[]; } sway_bone_buffers[];
layout(set = 0, binding = 0, std140) uniform SwayLookBlock { SwayLook look; } sway_look_blocks[];

const uint kLightingFlagSway = 0x100u;

// Whether slot i sways this frame; its record in `s`.
bool SceneSwayOf(uint slot, out InstanceSway s) {
  s = InstanceSway(vec2(0.0), 0.0, 0u, 0.0, 0.0, 0.0, 0.0);
  if ((LIGHTING.flags & kLightingFlagSway) == 0u || slot >= LIGHTING.sway_instances || LIGHTING.sway_look.x == 0u)
    return false;
  s = instance_sway_buffers[nonuniformEXT(LIGHTING.instance_sway.x)].items[slot];
  return (s.rig & 0xFFFFFFu) != 0u;
}

// How far sway may move a swaying instance's points: the cull spheres grow by it.
float SceneSwayMargin(uint slot, float scale) {
  InstanceSway s;
  return SceneSwayOf(slot, s) ? s.max_offset * scale : 0.0;
}

// The task's sway cache entry + 1, entering it into the table when new; 0 when the table
// is full around its hash or the cache has no entry left.
uint SceneSwaySlot(uint task) {
  if (SCENE.sway_capacity == 0u || SCENE.sway_table_rw.x == 0u || SCENE.phase == kScenePhaseShadow) return 0u;
  uint table = SCENE.sway_table_rw.x;
  uint slot = SceneSwayHash(task, SCENE.sway_table_mask);
  for (uint probe = 0u; probe < 16u; ++probe) {
    uint key = atomicCompSwap(word_rw_buffers[nonuniformEXT(table)].items[1u + 2u * slot], 0u, task + 1u);
    if (key == task + 1u) return word_rw_buffers[nonuniformEXT(table)].items[2u + 2u * slot];
    if (key == 0u) {
      uint n = atomicAdd(word_rw_buffers[nonuniformEXT(table)].items[0], 1u);
      uint value = n < SCENE.sway_capacity ? n + 1u : 0u;
      word_rw_buffers[nonuniformEXT(table)].items[2u + 2u * slot] = value;
      return value;
    }
    slot = (slot + 1u) & SCENE.sway_table_mask;
  }
  return 0u;
}

// Mesh-space point p with normal n of instance slot i (rotation q), bent by the wind.
vec3 SceneSwayBend(uint slot, vec4 q, vec3 p, vec3 n) {
  InstanceSway s;
  if (!SceneSwayOf(slot, s)) return p;
  SwayLook look = sway_look_blocks[nonuniformEXT(LIGHTING.sway_look.x)].look;
  SceneSwayWind wind = SceneSwayWindOf(q, s.wind.x, s.wind.y, s.gust, look.full_wind_mps, look.gust_base,
                                       look.gust_gain);
  if (!(wind.speed > 0.0)) return p;
  SceneSwayBinding binding = SceneSwayBindingOf(p);
  uint first = (s.rig & 0xFFFFFFu) - 1u;
  uint count = s.rig >> 24u;
  uint b = binding.bone < count ? binding.bone : 0u;
  float f = binding.kind == 0u ? binding.weight : 1.0;
  vec3 x = p;
  float time_s = FRAME.time_s;
  for (uint step = 0u; step < 4u; ++step) {
    SwayBone bone = sway_bone_buffers[nonuniformEXT(LIGHTING.sway_bones.x)].items[first + b];
    if (bone.flex <= 0.0) break;
    x = SceneSwayBoneBend(x, bone.pivot, bone.axis, bone.flex, bone.frequency, bone.phase, f, wind, time_s, s.phase,
                          look.bob, look.bob_rate, look.bob_phase);
    if (bone.parent >= count) break;
    b = bone.parent;
    f = 1.0;
  }
  vec3 offset = SceneSwayFinish(p, n, x, binding, wind, time_s, s.gust, s.max_offset, s.trunk_flex, s.phase, s.flutter,
                                look.breath, look.breath_rate, look.flutter_rate, look.flutter_wind, look.flutter_base,
                                look.flutter_gain);
  return p + offset;
}

// Vertex v of meshlet M, bent when the instance sways.
vec3 SceneBentVertex(Meshlet M, uint v, uint slot, vec4 q) {
  uint index = word_buffers[nonuniformEXT(SCENE.vertex_indices.x)].items[M.vertex_offset + v];
  MeshVertex vertex = vertex_buffers[nonuniformEXT(SCENE.vertices.x)].items[index];
  return SceneSwayBend(slot, q, vertex.position, SceneDecodeNormal(vertex.normal));
}

#endif
