// The GPU window on the CPU: placing it, packing texels, planning batches, and the
// planned words scattered as the shader does, compared with what the map samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/surface/internal/upload_plan.h"
#include "engine/surface/shaders/surface_scatter.h"

namespace kemlin::surface {
namespace {

using detail::Map;

// Both textures as the scatter leaves them: one word per texel.
struct Textures {
  std::uint32_t side;
  std::vector<std::uint32_t> state, coat;
  explicit Textures(std::uint32_t s) : side(s), state(s * s, 0xDEADBEEF), coat(s * s, 0xDEADBEEF) {}
};

// The shader's body: target z, texel (x, y) of its slot.
void Scatter(const SurfaceUploadBatch& batch, Textures& tex) {
  for (std::uint32_t z = 0; z < batch.target_count; ++z) {
    const std::uint32_t* header = batch.words.data() + 4 * z;
    for (std::uint32_t y = 0; y < 32; ++y) {
      for (std::uint32_t x = 0; x < 32; ++x) {
        const std::uint32_t texel = 32 * y + x;
        const bool clear = header[2] == kClearBlock;
        const std::size_t at = (32 * header[1] + y) * tex.side + 32 * header[0] + x;
        tex.state[at] = clear ? 0 : batch.words[header[2] + texel];
        tex.coat[at] = clear ? 0 : batch.words[header[2] + 1024 + texel];
      }
    }
  }
}

void Commit(const SurfaceUploadBatch& batch, std::vector<SurfaceGpuSlot>& slots) {
  for (std::size_t t = 0; t < batch.targets.size(); ++t) slots[batch.targets[t]] = batch.commits[t];
}

// A map whose stored values are exactly the given ones in tile (0, 0).
std::unique_ptr<Map> WithCells(const std::vector<std::pair<int, std::pair<int, std::int32_t>>>& cells) {
  auto map = std::make_unique<Map>(SurfaceSettings{});
  tiles::TileField field = detail::NewTileField();
  const tiles::TileCoord tile{0, 0};
  field.AddTiles(0, std::span(&tile, 1));
  for (const auto& [layer, cell] : cells) field.LiveValues(0, 0, layer)[static_cast<std::size_t>(cell.first)] = cell.second;
  field.RemoveTiles(0, std::span(&tile, 1));
  map->InstallRestored(std::move(field), 1, 0, std::nullopt);
  return map;
}

TEST(SurfaceWindow, IsPlacedAroundTheViewTile) {
  const SurfaceClipmap w = PlaceWindow(100.0, -3.2, 0.5f, 512);
  EXPECT_EQ(w.valid, 1u);
  EXPECT_EQ(w.origin_x, -64);
  EXPECT_EQ(w.origin_z, -288);
  EXPECT_EQ(PlaceWindow(-0.25, 0, 0.5f, 512).origin_x, -288) << "tile -1, not 0";
  const SurfaceClipmap odd = PlaceWindow(0, 0, 0.5f, 48);
  EXPECT_EQ(odd.valid, 0u);
  EXPECT_EQ(odd.resolution, 48u);
  EXPECT_EQ(odd.origin_x, 0);
  EXPECT_EQ(PlaceWindow(6e8, 0, 0.5f, 512).valid, 0u);
  EXPECT_EQ(PlaceWindow(std::nan(""), 0, 0.5f, 512).valid, 0u);
  EXPECT_EQ(PlaceWindow(0, 0, 0, 512).valid, 0u);
}

TEST(SurfaceWindow, TheViewTileIsTheCentreSlotAndFirstInLine) {
  Map map({});
  map.Deposit({100.0, -3.2, 0, 0, 1});  // tile (6, -1)
  map.Deposit({-10.0, -80.0, 0, 0, 1});
  map.Apply({});
  const SurfaceClipmap w = PlaceWindow(100.0, -3.2, 0.5f, 512);
  std::vector<SurfaceGpuSlot> slots(256);
  SurfaceUploadBatch batch;
  PlanSurfaceUploads(map, w, slots, 32, batch, {});
  ASSERT_EQ(batch.upload_count, 2u);
  EXPECT_EQ(batch.targets[0], 15u * 16 + 6) << "column 6 mod 16, row -1 mod 16";
  EXPECT_EQ(batch.candidates[0], (std::uint64_t{1} << 63) | (15u * 16 + 6)) << "ring 0";
  EXPECT_EQ(batch.commits[0], (SurfaceGpuSlot{6, -1, map.revisions().begin()->second, 1, 1}));
  EXPECT_EQ(batch.target_count, 256u) << "every other unwritten slot is cleared";
  EXPECT_EQ(batch.clear_count, 254u);
  EXPECT_EQ(batch.words.size(), 4u * 256 + 2 * 2048);
}

TEST(SurfacePlan, FillsTheInnermostWithinTheBudgetAndDefersTheRest) {
  Map map({});
  // 40 tiles on rings 0 to 6 around the centre tile (0, 0) of a 512 window at the origin.
  int placed = 0;
  for (int ring = 0; placed < 40; ++ring) {
    for (int dx = -ring; dx <= ring && placed < 40; ++dx) {
      map.Deposit({dx * 16.0 + 1, ring * 16.0 + 1, 0, 0, 1});
      ++placed;
    }
  }
  map.Apply({});
  ASSERT_EQ(map.revisions().size(), 40u);
  const SurfaceClipmap w = PlaceWindow(0, 0, 0.5f, 512);
  std::vector<SurfaceGpuSlot> slots(256);
  SurfaceUploadBatch batch;
  PlanSurfaceUploads(map, w, slots, 32, batch, {});
  EXPECT_EQ(batch.upload_count, 32u);
  EXPECT_EQ(batch.backlog, 8u);
  ASSERT_EQ(batch.candidates.size(), 40u);
  const auto ring = [](std::uint64_t key) { return (key & ~(std::uint64_t{1} << 63)) >> 32; };
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_TRUE(batch.candidates[i] >> 63);
    EXPECT_LE(ring(batch.candidates[i]), ring(batch.candidates[32]));
  }
  for (std::size_t i = 32; i < 40; ++i) EXPECT_FALSE(batch.candidates[i] >> 63);

  // Written back: the next plan takes the 8 deferred and clears nothing; then nothing.
  Commit(batch, slots);
  PlanSurfaceUploads(map, w, slots, 32, batch, {});
  EXPECT_EQ(batch.upload_count, 8u);
  EXPECT_EQ(batch.clear_count, 0u);
  Commit(batch, slots);
  PlanSurfaceUploads(map, w, slots, 32, batch, {});
  EXPECT_EQ(batch.target_count, 0u);
  EXPECT_TRUE(batch.words.empty());

  // A tile that empties gets its slot cleared.
  map.Deposit({1, 1, 0, 0, 1});
  map.Apply({});  // changes tile (0, 0): uploaded again
  PlanSurfaceUploads(map, w, slots, 32, batch, {});
  EXPECT_EQ(batch.upload_count, 1u);
  EXPECT_EQ(batch.clear_count, 0u);
  Commit(batch, slots);
  Map empty({});
  PlanSurfaceUploads(empty, w, slots, 32, batch, {});
  EXPECT_EQ(batch.upload_count, 0u);
  EXPECT_EQ(batch.clear_count, 40u);
}

TEST(SurfacePlan, AnUnusableWindowOrSlotTablePlansNothing) {
  Map map({});
  map.Deposit({1, 1, 0, 0, 1});
  map.Apply({});
  SurfaceUploadBatch batch;
  batch.words.assign(5, 1);
  std::vector<SurfaceGpuSlot> slots(256);
  PlanSurfaceUploads(map, PlaceWindow(0, 0, 0.5f, 48), slots, 32, batch, {});
  EXPECT_TRUE(batch.words.empty());
  EXPECT_EQ(batch.target_count, 0u);
  std::vector<SurfaceGpuSlot> wrong(255);
  PlanSurfaceUploads(map, PlaceWindow(0, 0, 0.5f, 512), wrong, 32, batch, {});
  EXPECT_EQ(batch.target_count, 0u);
}

TEST(SurfacePacking, StateBytesRoundTheStoredValues) {
  struct Case {
    std::int32_t wet;
    std::uint32_t byte;
  };
  for (const Case& c : {Case{0x7FFF, 0}, Case{0x8000, 1}, Case{kFull, 255}, Case{0x7FFFFFFF, 255}, Case{-5, 0}}) {
    const auto map = WithCells({{detail::kWet, {0, c.wet}}, {detail::kTrampled, {0, kFull}}});
    std::vector<std::uint32_t> out(1024, 7);
    PackStateTile(*map, 0, 0, out);
    EXPECT_EQ(out[0] & 0xFF, c.byte) << c.wet;
    EXPECT_EQ(out[0] >> 24, 255u);
    EXPECT_EQ(out[1], 0u);
  }
  std::vector<std::uint32_t> out(1024, 7);
  PackStateTile(*WithCells({{detail::kWet, {0, 1}}}), 5, 5, out);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint32_t w) { return w == 0; })) << "not resident";
}

TEST(SurfacePacking, SoakReadsAsWet) {
  const auto map = WithCells({{detail::kSoak, {0, 2'500'000}}, {detail::kSoak, {1, 5'000'000}}});
  SurfaceRates rates{};
  rates.soak_capacity_mm = 20;  // 5,000,000 mm^3 per texel of 0.5 m
  map->SetRates(rates);
  std::vector<std::uint32_t> out(1024);
  PackStateTile(*map, 0, 0, out);
  EXPECT_EQ(out[0] & 0xFF, 128u) << "half soaked";
  EXPECT_EQ(out[1] & 0xFF, 255u);
}

TEST(SurfacePacking, CoatIsPremultipliedByItsCover) {
  // cover = 0.25 m^2 * 1e6 * 0.25 mm = 62,500 mm^3.
  const auto map = WithCells({{detail::kCoat, {0, 31'250}}, {detail::kCoatMatter, {0, 2}},
                             {detail::kCoat, {1, 62'500}}, {detail::kCoatMatter, {1, 1}},
                             {detail::kCoat, {2, 62'500}}, {detail::kCoatMatter, {2, 3}}});
  const std::vector<std::uint32_t> palette = {0x00FFFFFF, 200u | 10u << 8 | 255u << 16};
  std::vector<std::uint32_t> out(1024);
  PackCoatTile(*map, 0, 0, {palette, 0.25f}, out);
  EXPECT_EQ(out[0] >> 24, 128u) << "half cover";
  EXPECT_EQ(out[0] & 0xFF, 100u);
  EXPECT_EQ((out[0] >> 8) & 0xFF, 5u);
  EXPECT_EQ((out[0] >> 16) & 0xFF, 128u);
  EXPECT_EQ(out[1], 0xFFFFFFFFu);
  EXPECT_EQ(out[2], 0u) << "a matter beyond the palette packs nothing";
  EXPECT_EQ(PaletteWord(1, 0.25f, std::nanf("")), 255u | 128u << 8);
}

TEST(SurfaceScatter, TheTexturesMatchTheMapAtEveryTexelCentre) {
  Map map({});
  map.Splat({-0.25, -0.25, 6, 0.3f, {1, 2, 1, 2}, {1, 0.6f, 0.4f, 0.9f}});
  map.Splat({40, -30, 9, 0.7f, {1, 0, 0, 1}, {0.5f, 0, 0, 1}});
  map.Deposit({-3, 2, 3, 1, 500});
  map.Deposit({10, 10, 4, 0, 2000});
  map.Apply({});
  const std::vector<std::uint32_t> palette = {PaletteWord(0.5f, 0.1f, 0.1f)};
  const SurfaceClipmap w = PlaceWindow(0, 0, 0.5f, 256);
  std::vector<SurfaceGpuSlot> slots(64);
  SurfaceUploadBatch batch;
  Textures tex(256);
  do {
    PlanSurfaceUploads(map, w, slots, 3, batch, {palette, 0.3f});
    Scatter(batch, tex);
    Commit(batch, slots);
  } while (batch.target_count > 0);

  // Map texel (-1, -1) lands at texture texel (255, 255): toroidal addressing.
  EXPECT_EQ(tex.state[255 * 256 + 255] & 0xFF, 255u);
  const double cover = 0.25 * 1e6 * 0.3;
  for (std::int64_t tz = w.origin_z; tz < w.origin_z + 256; ++tz) {
    for (std::int64_t tx = w.origin_x; tx < w.origin_x + 256; ++tx) {
      const SurfaceSample s = map.Sample((tx + 0.5) * 0.5, (tz + 0.5) * 0.5);
      const std::size_t at = static_cast<std::size_t>(((tz % 256 + 256) % 256) * 256 + (tx % 256 + 256) % 256);
      const std::uint32_t state = tex.state[at], coat = tex.coat[at];
      const float marks[4] = {std::max(s.wet, s.soak), s.snow, s.burnt, s.trampled};
      for (int k = 0; k < 4; ++k) {
        ASSERT_EQ((state >> (8 * k)) & 0xFF, static_cast<std::uint32_t>(std::lround(marks[k] * 255))) << tx << "," << tz;
      }
      const double f = std::min(s.coat * 1000.0 * 0.25 / cover, 1.0);
      ASSERT_EQ(coat >> 24, s.coat_matter == 0 ? 0u : static_cast<std::uint32_t>(std::lround(255 * f)));
    }
  }
}

// The window for a 512 texture: map texel (-1, -1) at (511, 511).
TEST(SurfaceScatter, NegativeTexelsWrapToTheFarEdge) {
  Map marked({});
  marked.Splat({-0.25, -0.25, 0.3f, 1, {1, 0, 0, 0}, {1, 0, 0, 0}});
  marked.Apply({});
  std::vector<SurfaceGpuSlot> slots(256);
  SurfaceUploadBatch batch;
  PlanSurfaceUploads(marked, PlaceWindow(0, 0, 0.5f, 512), slots, 32, batch, {});
  Textures tex(512);
  Scatter(batch, tex);
  ASSERT_EQ(batch.upload_count, 1u);
  EXPECT_EQ(batch.commits[0], (SurfaceGpuSlot{-1, -1, marked.revision(), 1, 1}));
  EXPECT_EQ(batch.words[0], 15u);
  EXPECT_EQ(batch.words[1], 15u);
  EXPECT_EQ(tex.state[511 * 512 + 511], 255u);
  EXPECT_EQ(tex.state[511 * 512 + 510], 0u);
  EXPECT_EQ(tex.state[0], 0u);
}

// The shader's body over whole dispatches (4 x 4 groups of 8 x 8, one z per target, and a
// z layer past the targets) writes exactly what the reference scatter writes.
TEST(SurfaceScatter, TheShaderBodyWritesWhatTheReferenceWrites) {
  Map map({});
  map.Splat({3, -20, 12, 0.5f, {1, 1, 2, 1}, {0.8f, 0.5f, 0.3f, 1}});
  map.Deposit({-7, 9, 5, 2, 900});
  map.Apply({});
  const std::vector<std::uint32_t> palette = {PaletteWord(0.2f, 0.4f, 0.6f), PaletteWord(0.9f, 0.1f, 0)};
  const SurfaceClipmap w = PlaceWindow(5, -5, 0.5f, 256);
  std::vector<SurfaceGpuSlot> slots(64);
  SurfaceUploadBatch batch;
  Textures reference(256), body(256);
  int batches = 0;
  do {
    PlanSurfaceUploads(map, w, slots, 2, batch, {palette, 0.3f});
    Scatter(batch, reference);
    const shader::ScatterWords words{batch.words.data(), batch.words.size()};
    for (std::uint32_t z = 0; z <= batch.target_count; ++z) {
      for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
          std::uint32_t tx = 7, ty = 7, state = 7, coat = 7;
          const bool writes = shader::SurfaceScatterTexel(words, x, y, z, batch.target_count, tx, ty, state, coat);
          ASSERT_EQ(writes, z < batch.target_count);
          if (!writes) continue;
          body.state[ty * 256 + tx] = state;
          body.coat[ty * 256 + tx] = coat;
        }
      }
    }
    Commit(batch, slots);
    ++batches;
  } while (batch.target_count > 0 && batches < 100);
  EXPECT_GT(batches, 2);
  EXPECT_EQ(body.state, reference.state);
  EXPECT_EQ(body.coat, reference.coat);
  EXPECT_NE(std::count(body.state.begin(), body.state.end(), 0u), static_cast<std::ptrdiff_t>(body.state.size()));

  // Threads outside the slot write nothing; a word past the buffer reads 0.
  std::uint32_t tx = 0, ty = 0, state = 0, coat = 0;
  const std::uint32_t clear[4] = {1, 2, kClearBlock, 0};
  EXPECT_FALSE(shader::SurfaceScatterTexel({clear, 4}, 32, 0, 0, 1, tx, ty, state, coat));
  EXPECT_FALSE(shader::SurfaceScatterTexel({clear, 4}, 0, 32, 0, 1, tx, ty, state, coat));
  ASSERT_TRUE(shader::SurfaceScatterTexel({clear, 4}, 31, 5, 0, 1, tx, ty, state, coat));
  EXPECT_EQ(tx, 63u);
  EXPECT_EQ(ty, 69u);
  EXPECT_EQ(state, 0u);
  const std::uint32_t short_block[5] = {0, 0, 4, 0, 0xAB};
  ASSERT_TRUE(shader::SurfaceScatterTexel({short_block, 5}, 0, 0, 0, 1, tx, ty, state, coat));
  EXPECT_EQ(state, 0xABu);
  EXPECT_EQ(coat, 0u);
  EXPECT_EQ(sizeof(shader::SurfaceScatterPass), 32u);
  EXPECT_EQ(offsetof(shader::SurfaceScatterPass, entries), 24u);
}

}  // namespace
}  // namespace kemlin::surface
