// What the grass shaders share: the terrain's records plus the grass parameter block the
// passes hand them (the clipmap constants, the look, the blade buffer, the draw lists).
#include "game/terrain/shaders/terrain_common.glsl"

struct GrassDraw {
  uvec2 clipmap;   // read handle of "terrain constants"
  uvec2 look;      // "GrassLook"
  uvec2 blades;    // "GrassBlades"
  uvec2 args;      // draw arguments (writable in the culls)
  uvec2 list;      // visible groups or shell tiles (writable in the culls)
  float radius_m;  // drawn radius
  uint vis_kind;
  WindSampler wind;
};
layout(set = 0, binding = 0, std140) uniform GrassDrawBlock { GrassDraw draw; } heap_grass_draws[];
layout(set = 0, binding = 0, std140) uniform GrassLookBlock { GrassLook look; } heap_grass_looks[];
layout(set = 0, binding = 0, std430) buffer GrassBladeBlock { uvec4 blades[]; } heap_grass_blades[];

GrassDraw GrassParams() { return heap_grass_draws[nonuniformEXT(push.pass.x)].draw; }
GrassLook GrassLookOf(GrassDraw d) { return heap_grass_looks[nonuniformEXT(d.look.x)].look; }

// A blade: root position (x, z in centimetres, y as the clipmap height), height and bend.
vec3 BladeRoot(uvec4 blade) { return vec3(float(int(blade.x)) * 0.01, float(int(blade.y)) * 0.01, float(int(blade.z)) * 0.01); }
float BladeHeight(GrassLook look, uvec4 blade) { return look.max_height * unpackUnorm4x8(blade.w).x; }

// The wind's lean at a point: the mean wind scaled by the look's sway.
vec2 WindLean(GrassDraw d, GrassLook look) { return d.wind.mean_mps * look.sway_lean / max(look.sway_wind_full_mps, 0.001); }
