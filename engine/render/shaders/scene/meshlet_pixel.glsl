// The scene's pixel stages: drop faded pixels by the screen dither, then hair-card pixels
// by their coverage and alpha-tested ones below their cutoff, and write the visibility
// word for the rest.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/scene_bindings.glsl"

#include "engine/render/shaders/scene/scene_material.glsl"

// The surface-look constants, read as words: the hair-card look starts at byte 48.
layout(set = 0, binding = 0, std140) uniform SurfaceLookBlock { vec4 words[6]; } surface_look_blocks[];

const uint kLightingFlagSurfaceLook = 0x1000u;

layout(location = 0) in vec2 in_uv;
layout(location = 1) flat in uint in_material;
layout(location = 2) flat in uint in_vis;
layout(location = 3) flat in float in_fade;

layout(location = 0) out uint out_vis;

MeshletHairLook HairLook() {
  MeshletHairLook look = MeshletHairLookDefault();
  if ((LIGHTING.flags & kLightingFlagSurfaceLook) == 0u || LIGHTING.surface_look.x == 0u) return look;
  vec4 w3 = surface_look_blocks[nonuniformEXT(LIGHTING.surface_look.x)].words[3];
  vec4 w4 = surface_look_blocks[nonuniformEXT(LIGHTING.surface_look.x)].words[4];
  vec4 w5 = surface_look_blocks[nonuniformEXT(LIGHTING.surface_look.x)].words[5];
  look.edge_lo = w3.x;
  look.edge_hi = w3.y;
  look.tip_lo = w3.z;
  look.tip_hi = w3.w;
  look.width_tip = w4.z;
  look.waver = w4.w;
  look.waver_frequency = w5.x;
  look.bundles = w5.y;
  look.fibre_floor = w5.z;
  return look;
}

bool MeshletPixelDropped() {
  uvec2 xy = uvec2(gl_FragCoord.xy);
  if (MeshletFadeDrops(xy.x, xy.y, in_fade)) return true;
  MaterialRecord m;
  if (!SceneMaterial(in_material, m)) return false;
  uint flags = MeshletMaterialFlags(m.flags, SCENE.virtual_textures.rows.x != 0u);
  if ((flags & kMaterialHairCard) != 0u)
    return MeshletHairCoverage(in_uv.x, in_uv.y, HairLook()) <= MeshletHairThreshold(xy.x, xy.y, FRAME.frame_index);
  if ((flags & kMaterialAlphaTested) != 0u) return m.base_color.a < m.alpha_cutoff;
  return false;
}
