// The material table's records as the scene shaders read them. Include after
// scene_bindings.glsl.
#ifndef KEMLIN_SCENE_MATERIAL_GLSL
#define KEMLIN_SCENE_MATERIAL_GLSL

// One record of the material table (112 bytes).
struct MaterialRecord {
  vec4 base_color;
  vec3 emissive;
  float alpha_cutoff;
  float metallic;
  float roughness;
  float normal_scale;
  float occlusion_strength;
  uint base_color_map;
  uint normal_map;
  uint metal_rough_map;
  uint occlusion_map;
  uint emissive_map;
  uint flags;
  uint reserved0;
  uint foliage;
  uint leaf_dry;
  uint leaf_underside;
  uint leaf_shade;
  uint padding[5];
};
layout(set = 0, binding = 0, std430) readonly buffer MaterialBuffer { MaterialRecord items[]; } material_buffers[];
// The material of a drawn surface; false without a material table.
bool SceneMaterial(uint index, out MaterialRecord m) {
  if (SCENE.materials.x == 0u) return false;
  m = material_buffers[nonuniformEXT(SCENE.materials.x)].items[index];
  return true;
}

#endif
