// The material tiles' kernels in the common subset of C++ and GLSL: `material_count`,
// `material_offsets`, `material_scatter` and `material_rate`, each cut at its workgroup
// barriers into phases. A shader's main calls the phases with a barrier between them; a
// CPU run calls each phase for all 64 threads of a group before the next, so the tests run
// the lines the GPU runs.
//
// One workgroup of 8 x 8 threads per 8 x 8-pixel tile, one thread per pixel (thread =
// local y x 8 + local x). The buffer "material tiles" is addressed in 32-bit words: the
// constants below, then the work-list entries, then one smooth-kind mask per tile.
#ifndef KEMLIN_RENDER_SHADERS_MATERIAL_KERNELS_H
#define KEMLIN_RENDER_SHADERS_MATERIAL_KERNELS_H

// The smoothness pass keeps the most: 2 masks, 64 pixel labels and tones, 16 quad labels
// and tones.
#ifndef __cplusplus
#define KERNEL_LDS_WORDS 322u
#endif
#include "engine/render/shaders/kernel_memory.h"
#include "engine/render/shaders/scene_blocks.h"
#include "engine/render/shaders/scene_rules.h"

#ifdef __cplusplus
namespace kemlin::render::shader {
using namespace kemlin::render::blocks;
#endif

// Words of "material tiles".
SC_CONST uint kMaterialTriplesWord = 0u;    // (x, y, z) group counts per kind
SC_CONST uint kMaterialCapacityWord = 24u;  // entry capacity, 64 x tiles
SC_CONST uint kMaterialAcrossWord = 25u;    // tiles across
SC_CONST uint kMaterialCensusWord = 32u;    // nine pixel counters: kinds 0..7, nothing drawn
SC_CONST uint kMaterialCountWord = 48u;     // entries per kind
SC_CONST uint kMaterialFirstWord = 56u;     // first entry per kind
SC_CONST uint kMaterialCursorWord = 64u;    // write cursor per kind
SC_CONST uint kMaterialEntriesWord = 72u;   // entries, then the tile masks
SC_CONST uint kMaterialVisitAll = 0xFFFFFFFFu;

// The entry a pixel of a tile makes, from its own id and its quad's four (0 outside the
// view). Nothing for id 0; in a coarse quad only the top-left pixel lists, for the quad.
struct MaterialEntry {
  bool listed;
  uint kind;
  uint entry;
};
SC_FUNC MaterialEntry MaterialEntryOf(uint id, uint top_left, uint top_right, uint bottom_left, uint bottom_right,
                                      uint tile_x, uint tile_y, uint local_x, uint local_y, uint coarse_kinds,
                                      uint smooth_kinds, uint flags, uint frame_index) {
  MaterialEntry e;
  e.listed = false;
  e.kind = SceneVisibilityKind(id);
  e.entry = 0u;
  if (id == 0u) return e;
  bool coarse = SceneQuadCoarse(e.kind, top_left, top_right, bottom_left, bottom_right, coarse_kinds, smooth_kinds,
                                flags, SceneTileDitherFull(tile_x, tile_y, frame_index));
  uint column = local_x & 1u;
  uint row = local_y & 1u;
  if (coarse && (column != 0u || row != 0u)) return e;
  e.listed = true;
  e.entry = ScenePackTileEntry(tile_x, tile_y, (local_y / 2u) * 4u + local_x / 2u, column, row, coarse);
  return e;
}

// The census counter of a pixel inside the view: its kind, 8 when nothing was drawn.
SC_FUNC uint MaterialCensusSlot(uint id) { return id == 0u ? 8u : SceneVisibilityKind(id); }

SC_FUNC bool MaterialInside(vec2 viewport, uint x, uint y) { return x < uint(viewport.x) && y < uint(viewport.y); }

SC_FUNC uint MaterialIdAt(KM_MEM MaterialTileClassify c, vec2 viewport, uint x, uint y) {
  if (!MaterialInside(viewport, x, y)) return 0u;
  return KernelLoadUintTexel(KM_MEM_ARG c.vis_buffer.x, x, y);
}

// The word of a tile's smooth-kind mask.
SC_FUNC uint MaterialMaskWord(KM_MEM MaterialTileClassify c, uint tile_x, uint tile_y) {
  return kMaterialEntriesWord + KernelLoad(KM_MEM_ARG c.tiles.x, kMaterialCapacityWord) +
         tile_y * KernelLoad(KM_MEM_ARG c.tiles.x, kMaterialAcrossWord) + tile_x;
}

// One pixel's classification as `material_count` and `material_scatter` both apply it.
struct MaterialPixel {
  bool inside;
  uint id;
  MaterialEntry entry;
};
SC_FUNC MaterialPixel MaterialClassifyPixel(KM_MEM MaterialTileClassify c, vec2 viewport, uint frame_index,
                                            uvec2 tile, uvec2 local) {
  uint x = tile.x * 8u + local.x;
  uint y = tile.y * 8u + local.y;
  uint qx = x - (local.x & 1u);
  uint qy = y - (local.y & 1u);
  MaterialPixel p;
  p.inside = MaterialInside(viewport, x, y);
  p.id = MaterialIdAt(KM_MEM_ARG c, viewport, x, y);
  uint smooth_kinds = 0u;
  if (p.id != 0u) smooth_kinds = KernelLoad(KM_MEM_ARG c.tiles.x, MaterialMaskWord(KM_MEM_ARG c, tile.x, tile.y));
  p.entry = MaterialEntryOf(p.id, MaterialIdAt(KM_MEM_ARG c, viewport, qx, qy),
                            MaterialIdAt(KM_MEM_ARG c, viewport, qx + 1u, qy),
                            MaterialIdAt(KM_MEM_ARG c, viewport, qx, qy + 1u),
                            MaterialIdAt(KM_MEM_ARG c, viewport, qx + 1u, qy + 1u), tile.x, tile.y, local.x, local.y,
                            c.coarse_kinds, smooth_kinds, c.flags, frame_index);
  return p;
}

// material_count. Shared words: 0..8 the census, 9..16 the entries per kind.
SC_FUNC void MaterialCountBegin(KM_MEM uint thread) {
  if (thread < 17u) KM_LDS(thread) = 0u;
}
SC_FUNC void MaterialCountPixel(KM_MEM MaterialTileClassify c, vec2 viewport, uint frame_index, uvec2 tile,
                                uvec2 local) {
  MaterialPixel p = MaterialClassifyPixel(KM_MEM_ARG c, viewport, frame_index, tile, local);
  if (p.inside) KernelLdsAdd(KM_MEM_ARG MaterialCensusSlot(p.id), 1u);
  if (p.entry.listed) KernelLdsAdd(KM_MEM_ARG 9u + p.entry.kind, 1u);
}
// The group's sums, each added to the buffer once.
SC_FUNC void MaterialCountEnd(KM_MEM MaterialTileClassify c, uint thread) {
  if (thread >= 17u || KM_LDS(thread) == 0u) return;
  uint word = thread < 9u ? kMaterialCensusWord + thread : kMaterialCountWord + thread - 9u;
  KernelAtomicAdd(KM_MEM_ARG c.tiles.x, word, KM_LDS(thread));
}

// material_offsets, one thread: each kind's first entry and cursor, the running sum of
// the counts before it, and its dispatch of 64 entries a group.
SC_FUNC void MaterialOffsets(KM_MEM MaterialTileClassify c) {
  uint offset = 0u;
  for (uint kind = 0u; kind < 8u; ++kind) {
    uint count = KernelLoad(KM_MEM_ARG c.tiles.x, kMaterialCountWord + kind);
    KernelStore(KM_MEM_ARG c.tiles.x, kMaterialFirstWord + kind, offset);
    KernelStore(KM_MEM_ARG c.tiles.x, kMaterialCursorWord + kind, offset);
    KernelStore(KM_MEM_ARG c.tiles.x, kMaterialTriplesWord + kind * 3u, (count + 63u) / 64u);
    offset += count;
  }
}

// material_scatter. Shared words: 0..7 the group's entries per kind (ranks are handed out
// from them), 8..15 where the group's run of each kind starts in the list.
struct MaterialScatterPixel {
  MaterialEntry entry;
  uint rank;  // among the group's entries of its kind
};
SC_FUNC void MaterialScatterBegin(KM_MEM uint thread) {
  if (thread < 16u) KM_LDS(thread) = 0u;
}
SC_FUNC MaterialScatterPixel MaterialScatterRank(KM_MEM MaterialTileClassify c, vec2 viewport, uint frame_index,
                                                 uvec2 tile, uvec2 local) {
  MaterialScatterPixel s;
  s.entry = MaterialClassifyPixel(KM_MEM_ARG c, viewport, frame_index, tile, local).entry;
  s.rank = 0u;
  if (s.entry.listed) s.rank = KernelLdsAdd(KM_MEM_ARG s.entry.kind, 1u);
  return s;
}
SC_FUNC void MaterialScatterReserve(KM_MEM MaterialTileClassify c, uint thread) {
  if (thread >= 8u || KM_LDS(thread) == 0u) return;
  KM_LDS(8u + thread) = KernelAtomicAdd(KM_MEM_ARG c.tiles.x, kMaterialCursorWord + thread, KM_LDS(thread));
}
SC_FUNC void MaterialScatterWrite(KM_MEM MaterialTileClassify c, MaterialScatterPixel s) {
  if (!s.entry.listed) return;
  uint index = KM_LDS(8u + s.entry.kind) + s.rank;
  if (index < KernelLoad(KM_MEM_ARG c.tiles.x, kMaterialCapacityWord)) {
    KernelStore(KM_MEM_ARG c.tiles.x, kMaterialEntriesWord + index, s.entry.entry);
  }
}

// material_rate. The tile a group measures: all of them in order, or one checkerboard half
// (groups across cover every other tile, shifted by one on alternate rows). False beyond
// the tiles across.
SC_FUNC bool MaterialRateTile(KM_MEM MaterialTileClassify c, uvec2 group, SC_OUT(uvec2) tile) {
  tile = group;
  if (c.rate_parity != kMaterialVisitAll) tile.x = 2u * group.x + ((group.y + c.rate_parity) & 1u);
  return tile.x < KernelLoad(KM_MEM_ARG c.tiles.x, kMaterialAcrossWord);
}

// The tone of a scene colour: c / (1 + c), square-rooted, per channel (c = colour x
// exposure, at least 0).
SC_FUNC vec3 MaterialTone(vec4 colour, float exposure) {
  vec3 c = vec3(max(colour.x * exposure, 0.0f), max(colour.y * exposure, 0.0f), max(colour.z * exposure, 0.0f));
  return vec3(sqrt(c.x / (1.0f + c.x)), sqrt(c.y / (1.0f + c.y)), sqrt(c.z / (1.0f + c.z)));
}
SC_FUNC float MaterialToneDifference(vec3 a, vec3 b) {
  return max(max(abs(a.x - b.x), abs(a.y - b.y)), abs(a.z - b.z));
}

// Shared words: 0 the kinds present, 1 the kinds found rough, then per pixel its label
// (kind + 1, 0 for none) and tone, then per quad its label and mean tone.
SC_CONST uint kRatePresent = 0u;
SC_CONST uint kRateRough = 1u;
SC_CONST uint kRateLabels = 2u;
SC_CONST uint kRateTones = 66u;
SC_CONST uint kRateQuadLabels = 258u;
SC_CONST uint kRateQuadTones = 274u;

SC_FUNC vec3 MaterialRateToneAt(KM_MEM uint first, uint index) {
  return vec3(uintBitsToFloat(KM_LDS(first + index * 3u)), uintBitsToFloat(KM_LDS(first + index * 3u + 1u)),
              uintBitsToFloat(KM_LDS(first + index * 3u + 2u)));
}
SC_FUNC void MaterialRateSetTone(KM_MEM uint first, uint index, vec3 tone) {
  KM_LDS(first + index * 3u) = floatBitsToUint(tone.x);
  KM_LDS(first + index * 3u + 1u) = floatBitsToUint(tone.y);
  KM_LDS(first + index * 3u + 2u) = floatBitsToUint(tone.z);
}
// Marks the kind of two equal, non-zero labels rough when their tones differ by more than
// `limit`.
SC_FUNC void MaterialRateCompare(KM_MEM uint label_a, uint label_b, vec3 tone_a, vec3 tone_b, float limit) {
  if (label_a == 0u || label_a != label_b) return;
  if (MaterialToneDifference(tone_a, tone_b) > limit) KernelLdsOr(KM_MEM_ARG kRateRough, 1u << (label_a - 1u));
}

SC_FUNC void MaterialRateBegin(KM_MEM uint thread) {
  if (thread < 2u) KM_LDS(thread) = 0u;
}
// Each pixel of a coarse kind inside the view: its kind present, its label and tone.
SC_FUNC void MaterialRatePixel(KM_MEM MaterialTileClassify c, vec2 viewport, float exposure, uvec2 group,
                               uvec2 local) {
  uvec2 tile;
  if (!MaterialRateTile(KM_MEM_ARG c, group, tile)) return;
  uint thread = local.y * 8u + local.x;
  uint x = tile.x * 8u + local.x;
  uint y = tile.y * 8u + local.y;
  uint id = MaterialIdAt(KM_MEM_ARG c, viewport, x, y);
  uint kind = SceneVisibilityKind(id);
  uint label = 0u;
  vec3 tone = vec3(0.0f, 0.0f, 0.0f);
  if (id != 0u && ((c.coarse_kinds >> kind) & 1u) != 0u) {
    KernelLdsOr(KM_MEM_ARG kRatePresent, 1u << kind);
    tone = MaterialTone(KernelLoadColour(KM_MEM_ARG c.hdr.x, x, y), exposure);
    label = kind + 1u;
  }
  KM_LDS(kRateLabels + thread) = label;
  MaterialRateSetTone(KM_MEM_ARG kRateTones, thread, tone);
}
// Threads 0..15, one quad each: its four edges, then its label and mean tone.
SC_FUNC void MaterialRateQuad(KM_MEM MaterialTileClassify c, uvec2 group, uint thread) {
  uvec2 tile;
  if (thread >= 16u || !MaterialRateTile(KM_MEM_ARG c, group, tile)) return;
  uint tl = (thread / 4u) * 16u + (thread & 3u) * 2u;
  uint tr = tl + 1u;
  uint bl = tl + 8u;
  uint br = tl + 9u;
  vec3 tone_tl = MaterialRateToneAt(KM_MEM_ARG kRateTones, tl);
  vec3 tone_tr = MaterialRateToneAt(KM_MEM_ARG kRateTones, tr);
  vec3 tone_bl = MaterialRateToneAt(KM_MEM_ARG kRateTones, bl);
  vec3 tone_br = MaterialRateToneAt(KM_MEM_ARG kRateTones, br);
  uint label_tl = KM_LDS(kRateLabels + tl);
  uint label_tr = KM_LDS(kRateLabels + tr);
  uint label_bl = KM_LDS(kRateLabels + bl);
  uint label_br = KM_LDS(kRateLabels + br);
  MaterialRateCompare(KM_MEM_ARG label_tl, label_tr, tone_tl, tone_tr, c.smooth_contrast);
  MaterialRateCompare(KM_MEM_ARG label_bl, label_br, tone_bl, tone_br, c.smooth_contrast);
  MaterialRateCompare(KM_MEM_ARG label_tl, label_bl, tone_tl, tone_bl, c.smooth_contrast);
  MaterialRateCompare(KM_MEM_ARG label_tr, label_br, tone_tr, tone_br, c.smooth_contrast);
  bool same = label_tl == label_tr && label_tl == label_bl && label_tl == label_br;
  KM_LDS(kRateQuadLabels + thread) = same ? label_tl : 0u;
  MaterialRateSetTone(KM_MEM_ARG kRateQuadTones, thread,
                      vec3((tone_tl.x + tone_tr.x + tone_bl.x + tone_br.x) * 0.25f,
                           (tone_tl.y + tone_tr.y + tone_bl.y + tone_br.y) * 0.25f,
                           (tone_tl.z + tone_tr.z + tone_bl.z + tone_br.z) * 0.25f));
}
// Threads 0..15: a quad against its right and lower neighbours in the tile.
SC_FUNC void MaterialRateNeighbours(KM_MEM MaterialTileClassify c, uvec2 group, uint thread) {
  uvec2 tile;
  if (thread >= 16u || !MaterialRateTile(KM_MEM_ARG c, group, tile)) return;
  uint label = KM_LDS(kRateQuadLabels + thread);
  vec3 tone = MaterialRateToneAt(KM_MEM_ARG kRateQuadTones, thread);
  float limit = 2.0f * c.smooth_contrast;
  if ((thread & 3u) < 3u) {
    MaterialRateCompare(KM_MEM_ARG label, KM_LDS(kRateQuadLabels + thread + 1u), tone,
                        MaterialRateToneAt(KM_MEM_ARG kRateQuadTones, thread + 1u), limit);
  }
  if (thread < 12u) {
    MaterialRateCompare(KM_MEM_ARG label, KM_LDS(kRateQuadLabels + thread + 4u), tone,
                        MaterialRateToneAt(KM_MEM_ARG kRateQuadTones, thread + 4u), limit);
  }
}
// Thread 0: the tile's smooth kinds, the present ones not found rough.
SC_FUNC void MaterialRateEnd(KM_MEM MaterialTileClassify c, uvec2 group, uint thread) {
  uvec2 tile;
  if (thread != 0u || !MaterialRateTile(KM_MEM_ARG c, group, tile)) return;
  KernelStore(KM_MEM_ARG c.tiles.x, MaterialMaskWord(KM_MEM_ARG c, tile.x, tile.y),
              KM_LDS(kRatePresent) & ~KM_LDS(kRateRough));
}

#ifdef __cplusplus
static_assert(kRateQuadTones + 16u * 3u == 322u && 322u <= kKernelLdsCapacity);
}  // namespace kemlin::render::shader
#endif

#endif  // KEMLIN_RENDER_SHADERS_MATERIAL_KERNELS_H
