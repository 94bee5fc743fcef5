// The saved ground: records written, round trips, coat matters remapped, and every
// refusal leaving the map as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "engine/surface/internal/state.h"
#include "engine/tiles/api/field_state.h"

namespace kemlin::surface {
namespace {

using detail::Map;
using serialize::StateChunk;

SurfaceRates Rates() { return {1.f / 600, 1.f / 900, 1.f / 7200, 1.f / 60, 2.f, 20.f, 0.3f}; }

SurfaceSplat Everything(double x, double z) {
  SurfaceSplat s;
  s.x = x;
  s.z = z;
  s.radius_m = 2;
  s.hardness = 0.5f;
  s.ops = {1, 2, 1, 2};
  s.amounts = {1, 0.5f, 0.25f, 0.75f};
  return s;
}

// A map holding every layer, a cursor and unreported drained units.
void Fill(Map& map) {
  map.Splat(Everything(1, 1));
  map.Splat(Everything(-5, 20));
  map.Deposit({1, 1, 1, 0, 30});
  map.Deposit({-5, 20, 1.5f, 2, 17});
  map.Deposit({-6, 20, 0.2f, 3, 40});
  map.Apply(Rates());
  for (int i = 0; i < 70; ++i) map.Apply(Rates());
  map.Deposit({1, 1, 0, 0, 2147484});  // overflows the texel: leaves drained units
  map.Apply(Rates());
}

std::map<std::uint64_t, std::vector<std::uint8_t>> Tiles(const Map& map) {
  std::map<std::uint64_t, std::vector<std::uint8_t>> out;
  map.field().ForEachTile(0, [&](std::uint64_t key, std::span<const std::uint8_t> bytes) {
    out[key].assign(bytes.begin(), bytes.end());
  });
  return out;
}

struct Seen {
  std::map<std::uint64_t, std::vector<std::uint8_t>> tiles;
  std::uint64_t tick, revision;
  std::int64_t drained;
  std::optional<std::uint64_t> cursor;
  bool operator==(const Seen&) const = default;
};
Seen Look(const Map& map) { return {Tiles(map), map.tick(), map.revision(), map.drained(), map.cursor()}; }

std::int32_t Cell(const Map& map, int layer, std::int64_t tx, std::int64_t tz) {
  const tiles::TileCoord tile{static_cast<std::int32_t>(std::floor(tx / 32.0)),
                              static_cast<std::int32_t>(std::floor(tz / 32.0))};
  return map.field().ReadCell(0, tile, static_cast<int>(tx - tile.x * 32), static_cast<int>(tz - tile.y * 32), layer);
}

TEST(SurfaceState, AnEmptyMapSavesOnlyItsHeader) {
  Map map({});
  std::vector<StateChunk> records;
  SaveSurface(map, {}, records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(records[0].bytes.size(), 20u);
  float texel = 0;
  std::memcpy(&texel, records[0].bytes.data() + 8, 4);
  EXPECT_EQ(texel, 0.5f);
}

TEST(SurfaceState, ARoundTripKeepsEveryLayerAndCounter) {
  Map map({});
  Fill(map);
  ASSERT_TRUE(map.cursor().has_value());
  ASSERT_GT(map.drained(), 0);
  const std::vector<std::uint64_t> matters = {11, 22, 33};
  std::vector<StateChunk> records;
  SaveSurface(map, matters, records);
  EXPECT_EQ(records.back().key, kHeaderKey);
  EXPECT_EQ(records.back().bytes.size(), 28u);
  EXPECT_EQ(records[records.size() - 2].key, kMattersKey);
  EXPECT_EQ(records[records.size() - 2].bytes.size(), 24u);

  Map copy({});
  copy.Splat(Everything(300, 300));
  copy.Apply(Rates());
  const std::uint64_t revision = copy.revision();
  ASSERT_EQ(RestoreSurface(copy, matters, records), "");
  EXPECT_EQ(Tiles(copy), Tiles(map));
  EXPECT_EQ(copy.tick(), map.tick());
  EXPECT_EQ(copy.drained(), map.drained());
  EXPECT_EQ(copy.cursor(), map.cursor());
  EXPECT_EQ(copy.revision(), revision + 1);
  for (const auto& [key, rev] : copy.revisions()) EXPECT_EQ(rev, revision + 1);
  EXPECT_EQ(copy.revisions().size(), map.revisions().size());
  for (double x : {1.0, -5.0, -6.0}) {
    const SurfaceSample a = map.Sample(x, 1), b = copy.Sample(x, 1);
    EXPECT_EQ(a.wet, b.wet);
    EXPECT_EQ(a.coat_matter, b.coat_matter);
  }
  // Both go on alike.
  map.Apply(Rates());
  copy.Apply(Rates());
  EXPECT_EQ(Tiles(copy), Tiles(map));

  Map blank({});
  ASSERT_EQ(RestoreSurface(blank, {}, {}), "");
  EXPECT_EQ(blank.tick(), 0u);
  EXPECT_TRUE(blank.revisions().empty());
}

TEST(SurfaceState, CoatMattersFollowAChangedMatterTable) {
  Map map({});
  map.Deposit({0.25, 0.25, 0, 1, 5});  // matter key 11
  map.Deposit({0.75, 0.25, 0, 2, 5});  // 22
  map.Deposit({1.25, 0.25, 0, 3, 5});  // 33
  map.Apply({});
  std::vector<StateChunk> records;
  SaveSurface(map, std::vector<std::uint64_t>{11, 22, 33}, records);

  Map moved({});
  ASSERT_EQ(RestoreSurface(moved, std::vector<std::uint64_t>{33, 11, 44}, records), "");
  EXPECT_EQ(Cell(moved, detail::kCoatMatter, 0, 0), 2);
  EXPECT_EQ(Cell(moved, detail::kCoatMatter, 1, 0), 0) << "a removed matter leaves no coat matter";
  EXPECT_EQ(Cell(moved, detail::kCoatMatter, 2, 0), 1);
  EXPECT_EQ(Cell(moved, detail::kCoat, 1, 0), 5000) << "the amount stays";

  Map same({});
  ASSERT_EQ(RestoreSurface(same, {}, records), "") << "no current table: kept as saved";
  EXPECT_EQ(Cell(same, detail::kCoatMatter, 1, 0), 2);
}

TEST(SurfaceState, TileKeysCarryNegativeCoordinatesAndSkipTilesBeyondTheRange) {
  Map map({});
  map.Deposit({-1, 3, 0, 0, 1});       // tile x -1
  map.Deposit({3e9, 3, 0, 0, 1});      // tile x 187,500,000: beyond 28 bits
  map.Apply({});
  ASSERT_EQ(map.revisions().size(), 2u);
  std::vector<StateChunk> records;
  SaveSurface(map, {}, records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ((records[0].key >> 28) & 0xFFFFFFF, 0xFFFFFFFu);
  EXPECT_EQ(records[0].key & 0xFFFFFFF, 0u);
  Map copy({});
  ASSERT_EQ(RestoreSurface(copy, {}, records), "");
  ASSERT_EQ(copy.revisions().size(), 1u);
  EXPECT_EQ(tiles::UnpackTile(copy.revisions().begin()->first), (tiles::TileCoord{-1, 0}));
  EXPECT_EQ(Cell(copy, detail::kSoak, -2, 6), 1000);
}

TEST(SurfaceState, RefusedRecordsLeaveTheMapAsItWas) {
  Map source({});
  Fill(source);
  std::vector<StateChunk> good;
  SaveSurface(source, std::vector<std::uint64_t>{1, 2, 3}, good);
  ASSERT_GE(good.size(), 3u);

  struct Case {
    const char* name;
    std::function<void(std::vector<StateChunk>&)> spoil;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"24-byte header", [](auto& r) { r.back().bytes.resize(24); }, "a header of 24 bytes"},
      {"short header", [](auto& r) { r.back().bytes.resize(19); }, "a header of 19 bytes"},
      {"12-byte matter list", [](auto& r) { r[r.size() - 2].bytes.resize(12); }, "a matter list of 12 bytes"},
      {"slot 1", [](auto& r) { r[0].key |= std::uint64_t{1} << 56; }, "a tile of slot 1"},
      {"broken tile", [](auto& r) { r[0].bytes.resize(r[0].bytes.size() / 2); }, "a broken tile record"},
      {"empty tile", [](auto& r) { r[0].bytes.clear(); }, "a broken tile record"},
      {"no header", [](auto& r) { r.pop_back(); }, "tiles without a header"},
      {"two headers", [](auto& r) { r.push_back(r.back()); }, "two headers"},
      {"texel size", [](auto& r) { const float t = 0.25f; std::memcpy(r.back().bytes.data() + 8, &t, 4); },
       "saved with another texel size"},
      {"NaN texel size", [](auto& r) { const float t = std::nanf(""); std::memcpy(r.back().bytes.data() + 8, &t, 4); },
       "saved with another texel size"},
  };
  for (const Case& c : cases) {
    Map map({});
    map.Splat(Everything(40, 40));
    map.Apply(Rates());
    map.Apply(Rates());
    const Seen before = Look(map);
    std::vector<StateChunk> records = good;
    c.spoil(records);
    EXPECT_EQ(RestoreSurface(map, std::vector<std::uint64_t>{3, 2, 1}, records), c.reason) << c.name;
    EXPECT_TRUE(Look(map) == before) << c.name;
  }

  // Saved at 0.5 m, loaded into a map of 0.25 m.
  SurfaceSettings fine;
  fine.texel_m = 0.25f;
  Map quarter(fine);
  EXPECT_EQ(RestoreSurface(quarter, {}, good), "saved with another texel size");
}

}  // namespace
}  // namespace kemlin::surface
