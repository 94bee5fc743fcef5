// The shadow caster pixel stage: no colour, the depth goes into the shadow atlases through
// 32-bit atomics on the bits of a non-negative float (unsigned order is depth order). Local
// lights keep the nearest depth per texel of their cube face's tile; sun levels write the
// farthest (reversed depth) into the physical page their virtual page maps to, and only on
// pages the page table marks wanted and resident.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_nonuniform_qualifier : require
#include "engine/render/shaders/frame_blocks.glsl"
#include "engine/render/shaders/shadow_blocks.glsl"

layout(push_constant) uniform PassPush { uvec2 frame; uvec2 pass; } push;
layout(set = 0, binding = 0, std140) uniform FrameBlock { FrameConstants frame; } frame_blocks[];
layout(set = 0, binding = 0, std140) uniform LightingBlock { FrameLighting lighting; } lighting_blocks[];
layout(set = 0, binding = 0, std140) uniform ShadowBlock { ShadowConstants shadow; } shadow_blocks[];
layout(set = 0, binding = 0, std430) readonly buffer WordBuffer { uint items[]; } word_buffers[];
layout(set = 0, binding = 0, r32ui) uniform coherent uimage2D uimages[];

const int kSunLevelTexels = 4096;
const int kShadowPageTexels = 128;

void main() {
  FrameLighting lighting = lighting_blocks[nonuniformEXT(frame_blocks[nonuniformEXT(push.frame.x)].frame.lighting.x)].lighting;
  float z = gl_FragCoord.z;
  float slope = max(abs(dFdx(z)), abs(dFdy(z)));
  ivec2 xy = ivec2(gl_FragCoord.xy);
  if ((lighting.flags & kShadowFlagLocal) != 0u) {
    int tile = int(lighting.local_shadow_tile & 0xFFFFu);
    if (xy.x < 0 || xy.y < 0 || xy.x >= tile || xy.y >= tile) return;
    int cube = int(lighting.shadow_level / 6u);
    int face = int(lighting.shadow_level % 6u);
    ivec2 start = ivec2((face % 3) * tile, (cube * 2 + face / 3) * tile);
    imageAtomicMin(uimages[nonuniformEXT(lighting.local_shadow_atlas.x)], start + xy,
                   floatBitsToUint(clamp(z + slope, 0.0, 1.0)));
  } else if ((lighting.flags & kShadowFlagSun) != 0u) {
    if (xy.x < 0 || xy.y < 0 || xy.x >= kSunLevelTexels || xy.y >= kSunLevelTexels) return;
    ShadowConstants sc = shadow_blocks[nonuniformEXT(lighting.shadow_constants.x)].shadow;
    uint level = lighting.shadow_level;
    ivec2 page = xy / kShadowPageTexels;
    ivec2 slot = (sc.levels[level].page + page) & ivec2(31);
    uint entry = word_buffers[nonuniformEXT(lighting.shadow_page_table.x)].items[level * 1024u + uint(slot.x) + 32u * uint(slot.y)];
    if ((entry >> 30u) != 3u) return;
    uint physical = entry & 0xFFFFu;
    uint pool = max(sc.pool_pages, 1u);
    ivec2 texel = ivec2(int(physical % pool), int(physical / pool)) * kShadowPageTexels + (xy - page * kShadowPageTexels);
    imageAtomicMax(uimages[nonuniformEXT(lighting.shadow_atlas_uav.x)], texel,
                   floatBitsToUint(clamp(z - sc.caster_slope_bias * slope, 0.0, 1.0)));
  }
}
