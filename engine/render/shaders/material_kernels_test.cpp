#include "engine/render/shaders/material_kernels.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace kemlin::render::shader {
namespace {

constexpr uint kVisibility = 3;
constexpr uint kTiles = 5;
constexpr uint kHdr = 7;

// A screen of `width` x `height` pixels and its "material tiles" buffer with the header the
// CPU writes each frame; the kernels run group by group, phase by phase, as the GPU would.
struct Screen {
  uint width;
  uint height;
  uint across;
  uint down;
  KernelMemory mem;
  MaterialTileClassify c{};
  vec2 viewport;
  uint frame_index = 1;  // no tile of the tests is dithered by it unless asked

  Screen(uint w, uint h) : width(w), height(h), across((w + 7) / 8), down((h + 7) / 8), viewport(float(w), float(h)) {
    const uint tiles = across * down;
    std::vector<uint> words(kMaterialEntriesWord + 65 * tiles, 0u);
    for (uint kind = 0; kind < 8; ++kind) {
      words[kind * 3 + 1] = 1;
      words[kind * 3 + 2] = 1;
    }
    words[kMaterialCapacityWord] = 64 * tiles;
    words[kMaterialAcrossWord] = across;
    mem.buffers[kTiles] = words;
    // The visibility target may be larger than the view (pixels beyond it are never read
    // as drawn).
    mem.uint_images[kVisibility] = {across * 8, down * 8, std::vector<uint>(across * 8 * down * 8, 0u)};
    mem.colour_images[kHdr] = {across * 8, down * 8, std::vector<vec4>(across * 8 * down * 8, vec4(0, 0, 0, 1))};
    c.vis_buffer = uvec2(kVisibility, 0);
    c.tiles = uvec2(kTiles, 0);
    c.hdr = uvec2(kHdr, 0);
    c.smooth_contrast = 0.016f;
    c.rate_parity = kMaterialVisitAll;
  }
  uint& Id(uint x, uint y) { return mem.uint_images[kVisibility].texels[y * across * 8 + x]; }
  vec4& Colour(uint x, uint y) { return mem.colour_images[kHdr].texels[y * across * 8 + x]; }
  std::vector<uint>& Words() { return mem.buffers[kTiles]; }
  uint& Mask(uint tx, uint ty) { return Words()[kMaterialEntriesWord + 64 * across * down + ty * across + tx]; }

  void Count() {
    for (uint gy = 0; gy < down; ++gy) {
      for (uint gx = 0; gx < across; ++gx) {
        for (uint t = 0; t < 64; ++t) MaterialCountBegin(mem, t);
        for (uint t = 0; t < 64; ++t) {
          MaterialCountPixel(mem, c, viewport, frame_index, uvec2(gx, gy), uvec2(t % 8, t / 8));
        }
        for (uint t = 0; t < 64; ++t) MaterialCountEnd(mem, c, t);
      }
    }
  }
  void Scatter() {
    for (uint gy = 0; gy < down; ++gy) {
      for (uint gx = 0; gx < across; ++gx) {
        for (uint t = 0; t < 64; ++t) MaterialScatterBegin(mem, t);
        std::vector<MaterialScatterPixel> held;
        for (uint t = 0; t < 64; ++t) {
          held.push_back(MaterialScatterRank(mem, c, viewport, frame_index, uvec2(gx, gy), uvec2(t % 8, t / 8)));
        }
        for (uint t = 0; t < 64; ++t) MaterialScatterReserve(mem, c, t);
        for (uint t = 0; t < 64; ++t) MaterialScatterWrite(mem, c, held[t]);
      }
    }
  }
  void WorkLists() {
    Count();
    MaterialOffsets(mem, c);
    Scatter();
  }
  void Rate(uint groups_across, float exposure = 1.0f) {
    for (uint gy = 0; gy < down; ++gy) {
      for (uint gx = 0; gx < groups_across; ++gx) {
        const uvec2 group(gx, gy);
        for (uint t = 0; t < 64; ++t) MaterialRateBegin(mem, t);
        for (uint t = 0; t < 64; ++t) MaterialRatePixel(mem, c, viewport, exposure, group, uvec2(t % 8, t / 8));
        for (uint t = 0; t < 64; ++t) MaterialRateQuad(mem, c, group, t);
        for (uint t = 0; t < 64; ++t) MaterialRateNeighbours(mem, c, group, t);
        for (uint t = 0; t < 64; ++t) MaterialRateEnd(mem, c, group, t);
      }
    }
  }
  // The pixels each kind's run names: (x, y) once per pixel, a coarse entry naming its
  // quad's four pixels inside the view.
  std::multiset<std::tuple<uint, uint, uint>> Listed() {
    std::multiset<std::tuple<uint, uint, uint>> out;
    for (uint kind = 0; kind < 8; ++kind) {
      const uint first = Words()[kMaterialFirstWord + kind];
      for (uint i = 0; i < Words()[kMaterialCountWord + kind]; ++i) {
        const uint e = Words()[kMaterialEntriesWord + first + i];
        const uint quad = (e >> 24) & 15u;
        const uint x = (e & 0xFFFu) * 8 + (quad % 4) * 2;
        const uint y = ((e >> 12) & 0xFFFu) * 8 + (quad / 4) * 2;
        if ((e >> 30) & 1u) {
          for (uint d = 0; d < 4; ++d) {
            if (x + d % 2 < width && y + d / 2 < height) out.insert({kind, x + d % 2, y + d / 2});
          }
        } else {
          out.insert({kind, x + ((e >> 28) & 1u), y + ((e >> 29) & 1u)});
        }
      }
    }
    return out;
  }
};

// A 21 x 13 view (3 x 2 tiles, the right and lower ones partial) of several kinds and sky.
void Paint(Screen& s) {
  for (uint y = 0; y < s.down * 8; ++y) {
    for (uint x = 0; x < s.across * 8; ++x) {
      const uint kind = (x / 3 + y) % 5;
      s.Id(x, y) = (x * 7 + y * 3) % 11 == 0 ? 0u : ScenePackVisibility(kind, x / 2 + 40 * (y / 2), x % 3);
    }
  }
}

TEST(MaterialKernels, WorkListsListEveryDrawnPixelOnceWithOffsetsAsPrefixSums) {
  Screen s(21, 13);
  Paint(s);
  s.WorkLists();
  std::vector<uint>& w = s.Words();

  std::array<uint, 9> census{};
  std::multiset<std::tuple<uint, uint, uint>> expected;
  for (uint y = 0; y < 13; ++y) {
    for (uint x = 0; x < 21; ++x) {
      const uint id = s.Id(x, y);
      ++census[id == 0 ? 8 : id >> 29];
      if (id != 0) expected.insert({id >> 29, x, y});
    }
  }
  for (uint k = 0; k < 9; ++k) EXPECT_EQ(w[kMaterialCensusWord + k], census[k]) << k;

  uint offset = 0;
  for (uint k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const uint count = w[kMaterialCountWord + k];
    EXPECT_EQ(count, k < 5 ? census[k] : 0u);  // without coarse shading, one entry a pixel
    EXPECT_EQ(w[kMaterialFirstWord + k], offset);
    EXPECT_EQ(w[kMaterialCursorWord + k], offset + count);  // the scatter filled the run
    EXPECT_EQ(w[k * 3], (count + 63) / 64);
    EXPECT_EQ(w[k * 3 + 1], 1u);
    EXPECT_EQ(w[k * 3 + 2], 1u);
    offset += count;
  }
  EXPECT_EQ(s.Listed(), expected);
  EXPECT_EQ(s.mem.faults, 0u);
  // Nothing was written past the listed entries.
  for (uint i = offset; i < w[kMaterialCapacityWord]; ++i) ASSERT_EQ(w[kMaterialEntriesWord + i], 0u) << i;
}

TEST(MaterialKernels, SmoothQuadsOfOneSurfaceListOneCoarseEntry) {
  Screen s(16, 8);  // two whole tiles
  for (uint y = 0; y < 8; ++y) {
    for (uint x = 0; x < 16; ++x) s.Id(x, y) = ScenePackVisibility(1, 9, (x + y) % 4);
  }
  s.Id(5, 5) = ScenePackVisibility(1, 10, 0);  // a second surface in quad (2, 2) of tile 0
  s.Id(8, 0) = 0;                              // sky at the top-left of quad 0 of tile 1
  s.c.flags = 3;
  s.c.coarse_kinds = 1u << 1;
  s.Mask(0, 0) = 1u << 1;
  s.Mask(1, 0) = 1u << 1;
  std::multiset<std::tuple<uint, uint, uint>> expected;
  for (uint y = 0; y < 8; ++y) {
    for (uint x = 0; x < 16; ++x) {
      if (s.Id(x, y) != 0) expected.insert({1u, x, y});
    }
  }
  // Tile 0: 15 coarse quads and the 4 pixels of the mixed quad; tile 1: 15 coarse quads and
  // the 3 drawn pixels of the quad whose top-left is sky.
  Screen smooth = s;
  // Then each condition broken: the dither frame of tile 1 (1 x 5 + 0 x 11 + 11 = 16), an
  // unstable grid, tile 1 not smooth, the kind not coarse.
  Screen dither = s;
  dither.frame_index = 11;
  Screen unstable = s;
  unstable.c.flags = 1;
  Screen rough = s;
  rough.Mask(1, 0) = 0;
  Screen other = s;
  other.c.coarse_kinds = 1u << 2;
  const std::pair<Screen*, uint> cases[] = {
      {&smooth, 19 + 18}, {&dither, 19 + 63}, {&unstable, 64 + 63}, {&rough, 19 + 63}, {&other, 64 + 63}};
  for (auto [t, listed] : cases) {
    t->WorkLists();
    EXPECT_EQ(t->Words()[kMaterialCountWord + 1], listed);
    EXPECT_EQ(t->Listed(), expected);
    EXPECT_EQ(t->mem.faults, 0u);
  }
}

TEST(MaterialKernels, NoTilesBufferWritesNothingAndReadsNoFaults) {
  Screen s(8, 8);
  Paint(s);
  s.c.tiles = uvec2(0, 0);
  const std::vector<uint> before = s.Words();
  s.WorkLists();
  s.Rate(1);
  EXPECT_EQ(s.Words(), before);
  EXPECT_EQ(s.mem.faults, 0u);
}

TEST(MaterialKernels, ToneIsTheSquareRootOfTheReinhardCurve) {
  const vec3 t = MaterialTone(vec4(1.0f, 3.0f, -2.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(t.x, std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(t.y, std::sqrt(0.75f));
  EXPECT_FLOAT_EQ(t.z, 0.0f);
  EXPECT_FLOAT_EQ(MaterialTone(vec4(0.5f, 0, 0, 1), 2.0f).x, std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(MaterialToneDifference(vec3(0.1f, 0.5f, 0.2f), vec3(0.2f, 0.45f, 0.2f)), 0.1f);
}

// Kind 1 over four tiles: flat, noisy inside its quads, stepping between quads by more than
// twice the contrast, and stepping by less than that; kind 2 (not coarse) over tile 4.
TEST(MaterialKernels, RateKeepsTheKindsThatShadedSmoothly) {
  Screen s(40, 8);
  for (uint y = 0; y < 8; ++y) {
    for (uint x = 0; x < 40; ++x) {
      const uint tile = x / 8;
      s.Id(x, y) = ScenePackVisibility(tile == 4 ? 2 : 1, x, 0);
      float v = 0.25f;
      if (tile == 1) v = (x + y) % 2 == 0 ? 0.25f : 0.35f;
      // Tone of 0.25 is 0.4472; 0.27 gives 0.4613 (a step of 0.014 between quads), 0.30 gives
      // 0.4804 (0.033, above 2 x 0.016).
      if (tile == 2) v = (x % 8) / 2 == 1 ? 0.30f : 0.25f;
      if (tile == 3) v = (x % 8) / 2 == 1 ? 0.27f : 0.25f;
      s.Colour(x, y) = vec4(v, v, v, 1.0f);
    }
  }
  s.c.coarse_kinds = 1u << 1;
  for (uint t = 0; t < 5; ++t) s.Mask(t, 0) = 0xDEADu;
  s.Rate(5);
  EXPECT_EQ(s.Mask(0, 0), 1u << 1);
  EXPECT_EQ(s.Mask(1, 0), 0u);  // rough inside its quads
  EXPECT_EQ(s.Mask(2, 0), 0u);  // rough between quads
  EXPECT_EQ(s.Mask(3, 0), 1u << 1);
  EXPECT_EQ(s.Mask(4, 0), 0u);  // kind 2 is never measured
  // Exposure scales the colour before the tone: at 0 every tile is flat.
  s.Rate(5, 0.0f);
  for (uint t = 0; t < 4; ++t) EXPECT_EQ(s.Mask(t, 0), 1u << 1) << t;
  EXPECT_EQ(s.mem.faults, 0u);
}

TEST(MaterialKernels, RateVisitsOneCheckerboardHalfByParity) {
  Screen s(24, 16);  // 3 x 2 tiles
  for (uint y = 0; y < 16; ++y) {
    for (uint x = 0; x < 24; ++x) s.Id(x, y) = ScenePackVisibility(3, 1, 0);
  }
  s.c.coarse_kinds = 1u << 3;
  const auto visited = [&](uint parity) {
    for (uint ty = 0; ty < 2; ++ty) {
      for (uint tx = 0; tx < 3; ++tx) s.Mask(tx, ty) = 0;
    }
    s.c.rate_parity = parity;
    s.Rate(parity == kMaterialVisitAll ? 3 : 2);
    std::set<std::pair<uint, uint>> out;
    for (uint ty = 0; ty < 2; ++ty) {
      for (uint tx = 0; tx < 3; ++tx) {
        if (s.Mask(tx, ty) != 0) out.insert({tx, ty});
      }
    }
    return out;
  };
  using Tiles = std::set<std::pair<uint, uint>>;
  EXPECT_EQ(visited(0), (Tiles{{0, 0}, {2, 0}, {1, 1}}));
  EXPECT_EQ(visited(1), (Tiles{{1, 0}, {0, 1}, {2, 1}}));
  EXPECT_EQ(visited(kMaterialVisitAll).size(), 6u);
  EXPECT_EQ(s.mem.faults, 0u);
}

}  // namespace
}  // namespace kemlin::render::shader
