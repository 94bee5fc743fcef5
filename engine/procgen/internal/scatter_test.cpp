#include "engine/procgen/api/scatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace kemlin::procgen {
namespace {

CellKey Cell(std::int32_t x, std::int32_t y, std::uint8_t level = 6) { return CellKey{2, 6, level, 0, 0, x, y}; }

TEST(BlueNoiseTable, StartsFromItsSeedAndSpreadsItsPoints) {
  const std::array<std::uint32_t, 1024>& table = BlueNoiseTable();
  const HashChain start(kBlueNoiseSeed);
  ASSERT_EQ(start.value(), 0x2AAF82FE5649BA5Full);
  const std::uint64_t c = start.Add(0).Add(0).Add(1).value();
  EXPECT_EQ(table[0], static_cast<std::uint32_t>((((c >> 32) & 0xFFFF) << 16) | ((c >> 48) & 0xFFFF)));
  // Entry 1 is the candidate farthest from entry 0 on the torus.
  std::int64_t best = -1;
  std::uint32_t expected = 0;
  for (std::uint64_t j = 0; j < 32; ++j) {
    const std::uint64_t v = start.Add(1).Add(j).Add(1).value();
    const auto hi = static_cast<std::uint16_t>(v >> 32);
    const auto lo = static_cast<std::uint16_t>(v >> 48);
    const std::int64_t dh = static_cast<std::int16_t>(static_cast<std::uint16_t>(hi - (table[0] >> 16)));
    const std::int64_t dl = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo - (table[0] & 0xFFFF)));
    if (dh * dh + dl * dl > best) {
      best = dh * dh + dl * dl;
      expected = (std::uint32_t{hi} << 16) | lo;
    }
  }
  EXPECT_EQ(table[1], expected);
  // Best-candidate sampling leaves no two of the first 256 entries nearly on top of each other.
  std::int64_t closest = std::numeric_limits<std::int64_t>::max();
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < a; ++b) {
      const std::int64_t dh = static_cast<std::int16_t>(static_cast<std::uint16_t>((table[a] >> 16) - (table[b] >> 16)));
      const std::int64_t dl = static_cast<std::int16_t>(static_cast<std::uint16_t>(table[a] - table[b]));
      closest = std::min(closest, dh * dh + dl * dl);
    }
  }
  EXPECT_GT(closest, 500LL * 500LL);
}

TEST(ScatterPoints, NoDensityNoPoints) {
  for (const double density : {0.0, -1.0, std::nan("")}) {
    EXPECT_EQ(ScatterPoints(1, Cell(0, 0), ScatterParams{density, 0.25f, 1}).size(), 0u);
  }
}

TEST(ScatterPoints, ALevelSixCellAtOnePointPerHundredSquareMetres) {
  int with_41 = 0;
  for (std::int32_t x = 0; x < 200; ++x) {
    const PointSet set = ScatterPoints(99, Cell(x, 3), ScatterParams{0.01, 0.25f, 0});
    ASSERT_TRUE(set.size() == 40 || set.size() == 41) << set.size();
    with_41 += set.size() == 41;
    ASSERT_EQ(set.x.size(), set.size());
    ASSERT_EQ(set.y.size(), set.size());
    ASSERT_EQ(set.z.size(), set.size());
    EXPECT_TRUE(set.columns.empty());
    // One tile: identities are numbered from the tile word 0.
    EXPECT_EQ(set.ids[5], MakePointId(99, Cell(x, 3), 5));
  }
  EXPECT_GT(with_41, 180);
  EXPECT_LT(with_41, 200);
}

TEST(ScatterPoints, PointsStayInTheirCellAndAreReproducible) {
  const struct {
    CellKey key;
    double density;
    float jitter;
  } cases[] = {
      {Cell(0, 0), 0.05, 0.25f},   {Cell(-1, -1), 0.05, 0.25f}, {Cell(-3, 7), 0.5, 1.0f},
      {Cell(5, -9, 4), 0.3, 0.25f}, {Cell(-2, 2, 8), 4.0, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key.x << "," << c.key.y << " level " << int{c.key.level});
    const ScatterParams params{c.density, c.jitter, 3};
    const PointSet set = ScatterPoints(7, c.key, params);
    const double side = static_cast<double>(4096 >> c.key.level);
    const double expected = c.density * side * side;
    EXPECT_GT(static_cast<double>(set.size()), expected * 0.95 - 2);
    EXPECT_LT(static_cast<double>(set.size()), expected * 1.05 + 2);
    for (std::size_t i = 0; i < set.size(); ++i) {
      ASSERT_GE(set.x[i], c.key.x * side);
      ASSERT_LT(set.x[i], (c.key.x + 1) * side);
      ASSERT_GE(set.z[i], c.key.y * side);
      ASSERT_LT(set.z[i], (c.key.y + 1) * side);
      ASSERT_EQ(set.y[i], 0.0f);
      ASSERT_EQ(set.ids[i].w0 >> 63, 0u);
    }
    const PointSet again = ScatterPoints(7, c.key, params);
    EXPECT_EQ(again.ids, set.ids);
    EXPECT_EQ(again.x, set.x);
    EXPECT_EQ(again.z, set.z);
    std::set<std::pair<std::uint64_t, std::uint64_t>> unique;
    for (const PointId& id : set.ids) unique.insert({id.w0, id.w1});
    EXPECT_EQ(unique.size(), set.size());
  }
}

TEST(ScatterPoints, TilesSplitDenseCells) {
  // 64 m at 1 per square metre: F = 4096, so 2 × 2 tiles of 1024 each.
  const PointSet set = ScatterPoints(1, Cell(0, 0), ScatterParams{1.0, 0.25f, 0});
  ASSERT_EQ(set.size(), 4096u);
  for (std::size_t i = 0; i < 1024; ++i) {
    ASSERT_LT(set.x[i], 32.0);
    ASSERT_LT(set.z[i], 32.0);
  }
  EXPECT_EQ(set.ids[1024], MakePointId(1, Cell(0, 0), std::uint64_t{1} << 10));
}

TEST(ScatterPoints, SaltGivesOtherPointsAndIdentities) {
  const PointSet a = ScatterPoints(5, Cell(1, 1), ScatterParams{0.02, 0.25f, 1});
  const PointSet b = ScatterPoints(5, Cell(1, 1), ScatterParams{0.02, 0.25f, 2});
  const PointSet c = ScatterPoints(5, Cell(1, 1), ScatterParams{0.02, 0.25f, 1 + 65536});
  EXPECT_EQ(c.ids, a.ids);  // only the low 16 bits count
  std::size_t same_ids = 0;
  std::size_t same_x = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    same_ids += a.ids[i] == b.ids[i];
    same_x += a.x[i] == b.x[i];
  }
  EXPECT_EQ(same_ids, 0u);
  EXPECT_LT(same_x, 3u);
}

TEST(Neighbourhood, GathersTheRingAndMarksTheCentre) {
  std::vector<CellKey> asked;
  const auto generate = [&asked](const CellKey& key) {
    asked.push_back(key);
    return ScatterPoints(3, key, ScatterParams{0.01, 0.25f, 0});
  };
  const CellKey centre = Cell(-4, 9);
  Neighbourhood near(centre, 10.0, generate);
  ASSERT_EQ(asked, CellRing(centre, 1));
  std::uint64_t before = 0;
  for (int i = 0; i < 4; ++i) before += ScatterPoints(3, asked[static_cast<std::size_t>(i)], ScatterParams{0.01, 0.25f, 0}).size();
  EXPECT_EQ(near.centre_begin, before);
  EXPECT_EQ(near.centre_end - near.centre_begin, ScatterPoints(3, centre, ScatterParams{0.01, 0.25f, 0}).size());
  // Queries answer exactly what a scan of every point answers.
  for (std::uint64_t i = near.centre_begin; i < near.centre_end; ++i) {
    const double x = near.points.x[i];
    const double z = near.points.z[i];
    std::vector<std::uint32_t> hits = near.grid.Query(x, z, 10.0);
    std::sort(hits.begin(), hits.end());
    std::vector<std::uint32_t> scan;
    for (std::uint32_t j = 0; j < near.points.size(); ++j) {
      const double dx = near.points.x[j] - x;
      const double dz = near.points.z[j] - z;
      if (dx * dx + dz * dz < 100.0) scan.push_back(j);
    }
    ASSERT_EQ(hits, scan);
  }

  asked.clear();
  Neighbourhood alone(centre, 0.0, generate);
  EXPECT_EQ(asked, std::vector<CellKey>{centre});
  EXPECT_EQ(alone.centre_begin, 0u);
  EXPECT_EQ(alone.centre_end, alone.points.size());
  asked.clear();
  Neighbourhood none(centre, -5.0, generate);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(none.points.size(), 0u);
  EXPECT_EQ(none.centre_begin, 0u);
  EXPECT_EQ(none.centre_end, 0u);
  EXPECT_THROW(Neighbourhood(centre, 1.0, std::function<PointSet(const CellKey&)>()), std::bad_function_call);
}

TEST(PointGrid, QueriesAreStrict) {
  PointGrid grid({0.0, 3.0, -3.0, 0.0}, {0.0, 4.0, -4.0, 4.9}, 2.0);
  std::vector<std::uint32_t> hits = grid.Query(0.0, 0.0, 5.0);
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(grid.Query(3.0, 4.0, 0.5), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(grid.hits(), (std::vector<std::uint32_t>{1}));
}

}  // namespace
}  // namespace kemlin::procgen
