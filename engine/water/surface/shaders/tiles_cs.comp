#version 460
// Water tile classification: one invocation per 8 x 8-pixel screen tile lists the tile when
// any of its pixels shows water seen from above, and keeps the surface pass's indirect
// arguments (x = listed tiles, y = z = 1).
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform PassPush {
  uvec2 frame;
  uvec2 pass;
} push;

// Every resource lives in one heap, indexed by the first word of its handle.
layout(set = 1, binding = 0, std140) uniform FrameConstants {
  layout(row_major) mat4 view_proj;
  layout(row_major) mat4 inv_view_proj;
} gFrame[];
layout(set = 1, binding = 0, std140) uniform WaterTilesPass {
  uvec2 field;
  uvec2 depth;
  uvec2 tiles;
  uvec2 args;
  vec4 placement;  // origin − camera (x, z), samples per metre, water present
  float camera_y;
  uint width;
  uint height;
  uint pad0;
} gPass[];
layout(set = 1, binding = 0) uniform texture2D gTextures[];
layout(set = 1, binding = 0, std430) buffer Words { uint words[]; } gBuffers[];
layout(set = 2, binding = 0) uniform sampler gSamplers[];

struct WaterTexel {
  float surface;
  float depth;
  vec2 flow;
};

WaterTexel ReadWater(uint field, vec2 uv) {
  vec4 t = textureLod(sampler2D(gTextures[nonuniformEXT(field)], gSamplers[0]), uv, 0.0);
  return WaterTexel(t.x, t.y, t.zw);
}

void main() {
  uint p = push.pass.x;
  uint f = push.frame.x;
  uvec2 tile = gl_GlobalInvocationID.xy;
  uint args = gPass[nonuniformEXT(p)].args.x;
  if (tile == uvec2(0u)) {
    gBuffers[nonuniformEXT(args)].words[1] = 1u;
    gBuffers[nonuniformEXT(args)].words[2] = 1u;
  }
  uint width = gPass[nonuniformEXT(p)].width;
  uint height = gPass[nonuniformEXT(p)].height;
  vec4 placement = gPass[nonuniformEXT(p)].placement;
  if (tile.x >= (width + 7u) / 8u || tile.y >= (height + 7u) / 8u || placement.w == 0.0) return;
  uint depth_index = gPass[nonuniformEXT(p)].depth.x;
  uint field = gPass[nonuniformEXT(p)].field.x;
  float camera_y = gPass[nonuniformEXT(p)].camera_y;
  mat4 inv_view_proj = gFrame[nonuniformEXT(f)].inv_view_proj;
  vec2 field_size = vec2(textureSize(gTextures[nonuniformEXT(field)], 0));
  vec2 screen = vec2(float(width), float(height));
  bool water = false;
  for (uint i = 0u; i < 64u && !water; ++i) {
    uvec2 pixel = tile * 8u + uvec2(i % 8u, i / 8u);
    if (pixel.x >= width || pixel.y >= height) continue;
    float d = texelFetch(gTextures[nonuniformEXT(depth_index)], ivec2(pixel), 0).x;
    if (d <= 0.0) continue;  // nothing drawn there
    vec2 uv = (vec2(pixel) + 0.5) / screen;
    vec4 q = vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, d, 1.0) * inv_view_proj;
    vec3 s = q.xyz / q.w;  // relative to the camera
    vec2 at = ((s.xz - placement.xy) * placement.z + 0.5) / field_size;
    WaterTexel w = ReadWater(field, at);
    float r = w.surface - camera_y;
    water = max(w.depth, 0.0) > 0.0 && s.y < r && r < 0.0;
  }
  if (water) {
    uint slot = atomicAdd(gBuffers[nonuniformEXT(args)].words[0], 1u);
    uint tiles = gPass[nonuniformEXT(p)].tiles.x;
    gBuffers[nonuniformEXT(tiles)].words[slot] = tile.x | (tile.y << 16u);
  }
}
