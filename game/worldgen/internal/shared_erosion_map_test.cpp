#include "game/worldgen/api/shared_erosion_map.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "engine/jobs/api/wait.h"
#include "engine/procgen/api/cache.h"
#include "game/worldgen/api/erosion_grid.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::worldgen {
namespace {

using testkit::TempFolder;
constexpr auto kCells = static_cast<std::size_t>(kErosionCells);

const TerrainGenerator& Builtin() {
  static const TerrainGenerator generator = [] {
    const auto def = BuiltinWorldgenDefinition();
    return *MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

std::atomic<int> g_builds{0};

// A cheap map with the real shapes whose values depend on the seed.
ErosionMap& FakeBuild(ErosionMap& map, const TerrainGenerator&, const ecs::WorldSeed& world_seed) {
  g_builds.fetch_add(1);
  const auto v = static_cast<std::int32_t>(world_seed.seed % 1000);
  map.height_delta_cm.assign(kCells + 1, v);
  map.height_delta_cm.back() = -1600;
  map.water_level_cm.assign(kCells, v + 1);
  map.flow_cm_s.assign(2 * kCells, static_cast<std::int16_t>(v));
  map.water_kind.assign(kCells, static_cast<std::uint8_t>(v % 4));
  map.sea_level_cm = 7;
  DrainageTables& d = map.drainage;
  d.ground_cm.assign(kCells, v);
  d.filled_cm.assign(kCells, v);
  d.receiver.resize(kCells);
  for (std::size_t k = 0; k < kCells; ++k) d.receiver[k] = static_cast<std::int32_t>(k);
  d.flood_order = {3, 2, 1};
  d.catchment_m2.assign(kCells, 256);
  d.cell_basin.assign(kCells, -1);
  d.cell_basin[5] = 1;
  d.basins = {Basin{-1, -1, -1, 10, 2, 4, 100, 512, 0, 2}, Basin{0, -1, -1, -20, -30, 9, 5, 256, 2, 1}};
  d.stages = {BasinStage{-5, 1, 2}, BasinStage{3, 4, 5}, BasinStage{-7, 8, 9}};
  map.content_hash = map.ContentHash();
  return map;
}

ErosionBuildContext Context(std::uint64_t seed) { return ErosionBuildContext{&Builtin(), ecs::WorldSeed{seed, 0}}; }

std::shared_ptr<const ErosionMap> Shared(std::uint64_t identity, std::uint64_t seed) {
  return SharedErosionMap(identity, seed, Context(seed), FakeBuild);
}

// Fills the ring with four other pairs so the next request cannot come from memory.
void FlushRing(std::uint64_t identity) {
  for (std::uint64_t k = 0; k < 4; ++k) Shared(identity, 9000 + k);
}

class ScopedCacheSlot {
 public:
  explicit ScopedCacheSlot(procgen::Cache* cache) { ErosionCacheSlot().store(cache); }
  ~ScopedCacheSlot() { ErosionCacheSlot().store(nullptr); }
  ScopedCacheSlot(const ScopedCacheSlot&) = delete;
  ScopedCacheSlot& operator=(const ScopedCacheSlot&) = delete;
};

TEST(SharedErosionMap, SamePairGivesSameObjectAndRingIsRoundRobin) {
  const std::uint64_t id = 0x1111;
  const int before = g_builds.load();
  const auto a = Shared(id, 1);
  EXPECT_EQ(a, Shared(id, 1));
  EXPECT_EQ(g_builds.load(), before + 1);
  const ErosionMap* pinned = PinnedErosionMap(id, 1, Context(1), FakeBuild);
  EXPECT_EQ(pinned, a.get());
  // Four more pairs push the first out of the ring; the pinned map stays valid and is
  // still served for the pair.
  for (std::uint64_t s = 2; s <= 5; ++s) Shared(id, s);
  EXPECT_EQ(g_builds.load(), before + 5);
  EXPECT_EQ(Shared(id, 1).get(), pinned);  // fast path of the last pinned entry
  EXPECT_EQ(pinned->height_delta_cm[0], 1);
  // Pair 2 went out with the sixth build; pairs 3 to 5 are still there.
  Shared(id, 6);
  const int after_six = g_builds.load();
  Shared(id, 5);
  Shared(id, 4);
  EXPECT_EQ(g_builds.load(), after_six);
  Shared(id, 2);
  EXPECT_EQ(g_builds.load(), after_six + 1);
}

TEST(SharedErosionMap, ConcurrentFirstRequestsBuildOnce) {
  const int before = g_builds.load();
  std::vector<std::thread> threads;
  std::vector<const ErosionMap*> seen(16);
  for (std::size_t k = 0; k < seen.size(); ++k) {
    threads.emplace_back([&seen, k] {
      seen[k] = k % 2 == 0 ? Shared(0x5555, 3).get() : PinnedErosionMap(0x5555, 3, Context(3), FakeBuild);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g_builds.load(), before + 1);
  for (const ErosionMap* map : seen) EXPECT_EQ(map, seen[0]);
}

TEST(SharedErosionMap, MutexIsCountedOnMarkedThreads) {
  std::atomic<std::uint64_t> counter{0};
  MarkFrameThread(&counter);
  Shared(0x2222, 1);
  Shared(0x2222, 2);
  MarkFrameThread(nullptr);
  EXPECT_EQ(counter.load(), 2u);
}

TEST(SharedErosionMap, WithoutCacheNothingIsWritten) {
  TempFolder folder;
  procgen::Cache cache(procgen::CacheSettings{.directory = folder.path().string()}, nullptr);
  const int before = g_builds.load();
  Shared(0x3333, 1);
  EXPECT_EQ(g_builds.load(), before + 1);
  EXPECT_FALSE(std::filesystem::exists(cache.PackPath(ErosionCacheKey(0x3333, 1))));
}

TEST(SharedErosionMap, StoredMapIsLoadedAndBadPayloadsAreRewritten) {
  TempFolder folder;
  procgen::Cache cache(procgen::CacheSettings{.directory = folder.path().string()}, nullptr);
  ScopedCacheSlot slot(&cache);
  const std::uint64_t id = 0x4444, seed = 77;
  const std::string path = cache.PackPath(ErosionCacheKey(id, seed));

  int before = g_builds.load();
  const auto built = Shared(id, seed);
  EXPECT_EQ(g_builds.load(), before + 1);
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::string file = testkit::ReadFileBytes(path);
  const auto stored = cache.Load(ErosionCacheKey(id, seed), false);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, SerializeErosionMap(*built));

  FlushRing(id);
  before = g_builds.load();
  const auto loaded = Shared(id, seed);
  EXPECT_EQ(g_builds.load(), before);
  EXPECT_NE(loaded, built);
  EXPECT_EQ(loaded->content_hash, built->content_hash);
  EXPECT_EQ(loaded->drainage.basins[1].floor_cm, -30);
  EXPECT_EQ(loaded->drainage.stages[2].level_cm, -7);
  EXPECT_EQ(loaded->sea_level_cm, 7);

  // Each damaged payload is recomputed and replaced by the same bytes as before.
  const std::vector<std::uint8_t> good = *stored;
  std::vector<std::vector<std::uint8_t>> bad;
  for (const std::size_t at : {std::size_t{12}, std::size_t{4 + 8 + 4 * kCells + 9}, good.size() - 40}) {
    bad.push_back(good);
    bad.back()[at] ^= 0x10;
  }
  bad.push_back(good);
  bad.back().push_back(0);  // one byte too many
  bad.push_back(good);
  bad.back()[0] = 2;  // another version
  bad.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + 3));
  {
    // Passes the hash but has a short grid.
    ErosionMap small = *built;
    small.water_kind.pop_back();
    small.content_hash = small.ContentHash();
    bad.push_back(SerializeErosionMap(small));
  }
  {
    // Passes the hash but a receiver points outside the grid.
    ErosionMap wild = *built;
    wild.drainage.receiver[10] = kErosionCells;
    wild.content_hash = wild.ContentHash();
    bad.push_back(SerializeErosionMap(wild));
  }
  {
    ErosionMap wild = *built;
    wild.drainage.basins[0].stage_count = 5;
    wild.content_hash = wild.ContentHash();
    bad.push_back(SerializeErosionMap(wild));
  }
  for (std::size_t k = 0; k < bad.size(); ++k) {
    SCOPED_TRACE(k);
    cache.Write(ErosionCacheKey(id, seed), bad[k]);
    FlushRing(id);
    before = g_builds.load();
    EXPECT_EQ(Shared(id, seed)->content_hash, built->content_hash);
    EXPECT_EQ(g_builds.load(), before + 1);
    EXPECT_EQ(testkit::ReadFileBytes(path), file);
  }
}

// Run twice: the parent builds and stores the map, then starts this test again in a new
// process that must load it without building.
TEST(SharedErosionMap, SecondProcessLoadsWithoutComputing) {
  constexpr std::uint64_t id = 0x6666, seed = 9;
  if (const char* dir = std::getenv("KEMLIN_TEST_EROSION_CHILD_DIR")) {
    procgen::Cache cache(procgen::CacheSettings{.directory = dir}, nullptr);
    ScopedCacheSlot slot(&cache);
    const auto map = Shared(id, seed);
    EXPECT_EQ(g_builds.load(), 0);
    ErosionMap expected;
    FakeBuild(expected, Builtin(), ecs::WorldSeed{seed, 0});
    EXPECT_EQ(map->content_hash, expected.content_hash);
    return;
  }
  TempFolder folder;
  {
    procgen::Cache cache(procgen::CacheSettings{.directory = folder.path().string()}, nullptr);
    ScopedCacheSlot slot(&cache);
    Shared(id, seed);
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  testkit::ScopedEnv env("KEMLIN_TEST_EROSION_CHILD_DIR", folder.path().string());
  const std::string command =
      "'" + self + "' --gtest_filter=SharedErosionMap.SecondProcessLoadsWithoutComputing > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(SampleBSpline, EdgesConstantsAndSpike) {
  std::vector<std::int32_t> grid(kCells, 0);
  // A ramp over columns shows which columns the edges read.
  for (std::int32_t r = 0; r < 513; ++r) {
    for (std::int32_t c = 0; c < 513; ++c) grid[c + 513 * r] = c * 6;
  }
  // Columns (0, 0, 1, 2) at the fraction 0: (0 + 4·0 + 6) / 6.
  EXPECT_EQ(SampleBSpline(grid, -4096, 0), 1);
  EXPECT_EQ(SampleBSpline(grid, -5000, 0), 1);
  // Columns (511, 512, 512, 512): (6·511 + 5·6·512) / 6.
  EXPECT_EQ(SampleBSpline(grid, 4096, 0), (6 * 511 + 5 * 6 * 512) / 6);
  EXPECT_EQ(SampleBSpline(grid, INT32_MAX, INT32_MIN), SampleBSpline(grid, 4096, -4096));

  for (const std::int32_t value : {0, 7, -7, 8000, -8000}) {
    std::fill(grid.begin(), grid.end(), value);
    for (const auto& [x, z] : std::array<std::pair<int, int>, 4>{{{0, 0}, {-4096, 4096}, {13, -7}, {4095, 1}}}) {
      EXPECT_EQ(SampleBSpline(grid, x, z), value) << value << " at " << x << "," << z;
    }
  }

  std::fill(grid.begin(), grid.end(), 0);
  grid[256 + 513 * 256] = 6;  // the node at (0, 0)
  EXPECT_EQ(SampleBSpline(grid, 0, 0), 3);
  EXPECT_EQ(SampleBSpline(grid, 16, 0), 1);
  EXPECT_EQ(SampleBSpline(grid, -16, 0), 1);
  EXPECT_EQ(SampleBSpline(grid, 0, 16), 1);
  EXPECT_EQ(SampleBSpline(grid, 0, -16), 1);
  EXPECT_EQ(SampleBSpline(grid, 8, 0), 2);
  EXPECT_EQ(SampleBSpline(grid, 16, 16), 0);
  EXPECT_EQ(SampleBSpline(grid, -16, 16), 0);
}

TEST(SampleBSpline, NegativeValuesRoundHalfAwayFromZero) {
  // T = 24,576 · R1 at a node of a grid constant along x: R1 = −3 gives T = −73,728.
  std::vector<std::int32_t> grid(kCells, 0);
  for (std::int32_t c = 0; c < 513; ++c) grid[c + 513 * 256] = -18;  // row of z = 0
  // At z = 0 the column sums are R = −18 · 24,576 / 4096 = −108; T = 16,384 · −108.
  EXPECT_EQ(SampleBSpline(grid, 0, 0), -12);
  // z = 16 m further the row weight of the spike row is 4096: T = −442,368 = −3 · 147,456.
  EXPECT_EQ(SampleBSpline(grid, 0, 16), -3);
  std::fill(grid.begin(), grid.end(), 0);
  for (std::int32_t c = 0; c < 513; ++c) grid[c + 513 * 256] = -3;
  // R = −18 for that row; at z = 16 (row weight w0(0) = 4096) T = −73,728: −1.
  EXPECT_EQ(SampleBSpline(grid, 0, 16), -1);
  for (std::int32_t c = 0; c < 513; ++c) grid[c + 513 * 256] = 3;
  EXPECT_EQ(SampleBSpline(grid, 0, 16), 1);
}

}  // namespace
}  // namespace kemlin::worldgen

namespace kemlin::worldgen {
namespace {

TEST(SharedErosionMap, ComputedMapSurvivesItsStoredForm) {
  const ErosionMap* map = PinnedErosionMap(Builtin().Identity(), 5, Context(5), ComputeErosionMap);
  const std::vector<std::uint8_t> bytes = SerializeErosionMap(*map);
  std::uint64_t count = 0;
  std::memcpy(&count, bytes.data() + 4, 8);
  EXPECT_EQ(count, 263'170u);
  ErosionMap parsed;
  ASSERT_TRUE(ParseErosionMap(bytes, parsed));
  EXPECT_EQ(parsed.content_hash, map->content_hash);
  EXPECT_EQ(parsed.drainage.basins.size(), map->drainage.basins.size());
  EXPECT_EQ(SerializeErosionMap(parsed), bytes);
}

}  // namespace
}  // namespace kemlin::worldgen
