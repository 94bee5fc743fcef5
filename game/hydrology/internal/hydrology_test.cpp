#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <memory>
#include <utility>

#include "engine/datareload/api/data_file.h"
#include "engine/ecs/api/phases.h"
#include "engine/jobs/api/lane.h"
#include "engine/matter/flow/api/liquids.h"
#include "engine/plugin/api/import.h"
#include "game/hydrology/api/hydrology.h"
#include "game/hydrology/internal/tuning_data_file.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::hydrology {
namespace {

using matter::flow::GroundPatch;

TEST(HydrologyTuning, TheBuiltInDefaultGivesEveryDefault) {
  const HydrologySettings s = CurrentHydrologySettings();
  EXPECT_FLOAT_EQ(s.downpour_mm_per_h, 50.0f);
  EXPECT_FLOAT_EQ(s.runoff, 0.3f);
  EXPECT_FLOAT_EQ(s.evaporation_mm_per_day, 4.0f);
  EXPECT_FLOAT_EQ(s.infiltration_mm_per_day, 1.0f);
  EXPECT_EQ(s.ground_tiles_per_tick, 2);
}

TEST(HydrologyTuning, AReloadIsCheckedAndAnEmptyTableGivesEveryDefault) {
  const datareload::DataFileRegistration* entry = datareload::FindDataFile("game/hydrology/internal/tuning.json");
  ASSERT_NE(entry, nullptr);
  kecs::world world;
  const auto apply = [&](const std::vector<std::uint8_t>& bytes) {
    return entry->apply(world, std::as_bytes(std::span(bytes)));
  };
  const auto table = [](bool changed) {
    flatbuffers::FlatBufferBuilder b;
    config::HydrologyTuningBuilder t(b);
    if (changed) {
      t.add_runoff(1.0f);
      t.add_ground_tiles_per_tick(0);
    }
    b.Finish(t.Finish());
    return std::vector<std::uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
  };
  EXPECT_EQ(apply({}), "empty file");
  EXPECT_EQ(apply(std::vector<std::uint8_t>(11, 0)), "not a valid buffer of the schema");
  EXPECT_FLOAT_EQ(CurrentHydrologySettings().runoff, 0.3f);  // refused reloads keep the tuning
  EXPECT_EQ(apply(table(true)), "");
  EXPECT_FLOAT_EQ(CurrentHydrologySettings().runoff, 1.0f);
  EXPECT_EQ(CurrentHydrologySettings().ground_tiles_per_tick, 0);
  EXPECT_EQ(apply(table(false)), "");
  const HydrologySettings s = CurrentHydrologySettings();
  EXPECT_FLOAT_EQ(s.downpour_mm_per_h, 50.0f);
  EXPECT_FLOAT_EQ(s.runoff, 0.3f);
  EXPECT_FLOAT_EQ(s.evaporation_mm_per_day, 4.0f);
  EXPECT_FLOAT_EQ(s.infiltration_mm_per_day, 1.0f);
  EXPECT_EQ(s.ground_tiles_per_tick, 2);
}

TEST(HydrologyWeather, RatesFollowTheWeatherTheClockAndTheTuning) {
  struct Case {
    const char* name;
    bool weather;
    float rate, frozen;
    bool clock, paused;
    float scale, runoff;
    std::int32_t rain, evaporation, infiltration;
  };
  const Case cases[] = {
      {"downpour at scale 24", true, 1, 0, true, false, 24, 0.3f, 100, 0, 0},
      {"dry day at scale 24", true, 0, 0, true, false, 24, 0.3f, 0, 1, 0},
      {"no weather, whatever the clock", false, 1, 0, true, false, 1000, 0.3f, 0, 0, 0},
      {"paused clock", true, 1, 0, true, true, 24, 0.3f, 0, 0, 0},
      {"all frozen: no rain, evaporation applies", true, 1, 1, true, false, 24, 0.3f, 0, 1, 0},
      {"runoff 0 in heavy rain", true, 1, 0, true, false, 24, 0, 0, 1, 0},
      {"runoff 2 acts as 1", true, 1, 0, true, false, 24, 2, 333, 0, 0},
      {"no clock: scale 1", true, 0, 0, false, false, 24, 0.3f, 0, 0, 0},
      {"rate out of range is clamped", true, 7, -3, true, false, 24, 0.3f, 100, 0, 0},
      {"negative scale reads 0", true, 1, 0, true, false, -5, 0.3f, 0, 0, 0},
      {"fast clock", true, 0, 0, true, false, 86400, 0.3f, 0, 4000, 1000},
  };
  for (const Case& c : cases) {
    HydrologySettings settings;
    settings.runoff = c.runoff;
    env::WeatherState weather;
    weather.precipitation_rate = c.rate;
    weather.precipitation_frozen = c.frozen;
    env::WorldClock clock;
    clock.paused = c.paused;
    clock.time_scale = c.scale;
    const matter::flow::LiquidWeather r =
        WeatherRates(settings, c.weather ? &weather : nullptr, c.clock ? &clock : nullptr);
    EXPECT_EQ(r.rain_um_s, c.rain) << c.name;
    EXPECT_EQ(r.evaporation_um_s, c.evaporation) << c.name;
    EXPECT_EQ(r.infiltration_um_s, c.infiltration) << c.name;
  }
}

TEST(HydrologyWeather, NegativeAndHugeTuningNeverGiveNegativeOrOverflowingRates) {
  HydrologySettings settings;
  settings.evaporation_mm_per_day = -50;
  settings.infiltration_mm_per_day = 3e38f;
  env::WeatherState weather;
  env::WorldClock clock;
  const matter::flow::LiquidWeather r = WeatherRates(settings, &weather, &clock);
  EXPECT_EQ(r.evaporation_um_s, 0);
  EXPECT_EQ(r.infiltration_um_s, 1'000'000'000);
}

std::unique_ptr<worldgen::TerrainChunkData> Chunk(std::int32_t cx, std::int32_t cz, std::int32_t height_cm) {
  auto data = std::make_unique<worldgen::TerrainChunkData>();
  data->key = worldgen::ChunkKey(cx, cz);
  for (std::int32_t& h : data->heights) h = height_cm;
  return data;
}

TEST(HydrologyGround, ATileReadsItsQuarterOfTheChunk) {
  struct Case {
    tiles::TileCoord tile;
    std::int32_t ox, oz;
  };
  for (const Case c : {Case{{-1, -1}, 32, 32}, Case{{1, 0}, 32, 0}, Case{{0, 0}, 0, 0}, Case{{2, -3}, 0, 32}}) {
    auto chunk = Chunk(0, 0, 0);
    // Each sample names its own row and column.
    for (std::int32_t r = 0; r < 65; ++r) {
      for (std::int32_t col = 0; col < 65; ++col) chunk->heights[col + 65 * r] = 1000 * r + col;
    }
    std::vector<GroundPatch> out;
    AppendTilePatches(c.tile, *chunk, out);
    ASSERT_EQ(out.size(), 1024u);
    const GroundPatch& first = out[0];
    EXPECT_EQ(first.x, 32 * c.tile.x);
    EXPECT_EQ(first.z, 32 * c.tile.y);
    // Corners (oz, ox), (oz+1, ox), (oz, ox+1), (oz+1, ox+1): mean 1000 oz + 500 + ox + 0.5 cm.
    const std::int64_t sum = 10 * (4 * (1000 * c.oz + c.ox) + 2000 + 2);
    EXPECT_EQ(first.spans[0].floor_mm, sum / 4) << c.tile.x << "," << c.tile.y;
    const GroundPatch& last = out[1023];
    EXPECT_EQ(last.x, 32 * c.tile.x + 31);
    EXPECT_EQ(last.z, 32 * c.tile.y + 31);
    EXPECT_EQ(first.span_count, 1);
    EXPECT_EQ(first.spans[0].ceiling_mm, 2147483647);
    for (int k = 1; k < 4; ++k) {
      EXPECT_EQ(first.spans[k].floor_mm, 0);
      EXPECT_EQ(first.spans[k].ceiling_mm, 2147483647);
    }
    EXPECT_EQ(first.reserved[0] | first.reserved[1] | first.reserved[2], 0);
  }
}

TEST(HydrologyGround, GroundIsTheFlooredMeanOfTheFourCornersInMillimetres) {
  struct Case {
    std::int32_t a, b, c, d, mm;  // corners (0,0), (1,0), (0,1), (1,1) as (row, column)
  };
  for (const Case c : {Case{100, 101, 100, 101, 1005}, Case{-1, -1, -1, -1, -10}, Case{-1, 0, 0, 0, -3}}) {
    auto chunk = Chunk(0, 0, 0);
    chunk->heights[0] = c.a;
    chunk->heights[65] = c.b;
    chunk->heights[1] = c.c;
    chunk->heights[66] = c.d;
    std::vector<GroundPatch> out;
    AppendTilePatches({0, 0}, *chunk, out);
    EXPECT_EQ(out[0].spans[0].floor_mm, c.mm) << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
}

TEST(HydrologyGround, TheBudgetAnswersRequestsInListOrderAndSkipsMissingChunks) {
  std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<worldgen::TerrainChunkData>> loaded;
  for (std::int32_t cx = -2; cx <= 2; ++cx) loaded[{cx, 0}] = Chunk(cx, 0, 100 * cx);
  const FindChunk find = [&](std::int32_t cx, std::int32_t cz) -> const worldgen::TerrainChunkData* {
    const auto it = loaded.find({cx, cz});
    return it != loaded.end() ? it->second.get() : nullptr;
  };
  struct Case {
    const char* name;
    std::vector<tiles::TileCoord> requests;
    std::int32_t budget;
    std::vector<std::int32_t> answered_x;  // first column's x of each answered tile
  };
  const Case cases[] = {
      {"five requests, budget 2", {{0, 0}, {2, 0}, {-2, 0}, {1, 0}, {3, 0}}, 2, {0, 64}},
      {"a missing chunk costs nothing", {{0, 9}, {2, 0}, {-3, 0}}, 2, {64, -96}},
      {"budget 0 answers none", {{0, 0}}, 0, {}},
      {"no request answerable", {{0, 9}, {100, 0}}, 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<GroundPatch> out;
    EXPECT_EQ(AnswerGroundRequests(c.requests, find, c.budget, out), static_cast<std::int32_t>(c.answered_x.size()))
        << c.name;
    ASSERT_EQ(out.size(), 1024 * c.answered_x.size()) << c.name;
    for (std::size_t k = 0; k < c.answered_x.size(); ++k) EXPECT_EQ(out[1024 * k].x, c.answered_x[k]) << c.name;
  }
}

// The module in a world: no liquid module, so the test adds the flow singletons itself.
class HydrologyModuleTest : public ::testing::Test {
 protected:
  void Build(std::int32_t pool_threads, bool lockstep) {
    if (pool_threads > 0) {
      world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
      world.set(jobs::PoolSettings{pool_threads, nullptr, lockstep});
    }
    Import("kemlin::ecs::Core");
    if (pool_threads > 0) Import("kemlin::jobs::JobsModule");
    world.import<Hydrology>();
    world.set(matter::flow::LiquidBasinSeed{});
    world.set(matter::flow::LiquidWeather{});
    world.set(matter::flow::GroundPatches{});
    world.set(matter::flow::GroundRequests{});
  }
  void Import(const char* name) {
    const plugin::ImportFunction import = plugin::FindImport(name);
    ASSERT_NE(import, nullptr) << name;
    import(world);
  }
  void Tick() { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }
  static std::uint32_t BuiltinVersion() {
    const auto def = worldgen::BuiltinWorldgenDefinition();
    return static_cast<std::uint32_t>(
        worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0)
            ->GeneratorVersion());
  }
  kecs::world world;
};

TEST_F(HydrologyModuleTest, WithoutAPoolTheSeedIsPublishedInTheFirstTick) {
  Build(0, false);
  world.set(ecs::WorldSeed{42, BuiltinVersion()});
  Tick();
  const auto seed = world.get<matter::flow::LiquidBasinSeed>()->seed;
  ASSERT_NE(seed, nullptr);
  EXPECT_GT(seed->basins.size(), 1u);
  Tick();
  EXPECT_EQ(world.get<matter::flow::LiquidBasinSeed>()->seed, seed);  // unchanged seed: no rebuild
}

TEST_F(HydrologyModuleTest, UnderLockstepTheSeedLandsInTheTickOfTheChange) {
  Build(3, true);
  ASSERT_TRUE(world.has<jobs::Lockstep>());
  world.set(ecs::WorldSeed{42, BuiltinVersion()});
  Tick();
  const auto first = world.get<matter::flow::LiquidBasinSeed>()->seed;
  ASSERT_NE(first, nullptr);
  // Every build makes a new seed: the same reference after more ticks means no rebuild.
  for (int k = 0; k < 3; ++k) Tick();
  EXPECT_EQ(world.get<matter::flow::LiquidBasinSeed>()->seed, first);
  world.set(ecs::WorldSeed{7, BuiltinVersion()});
  Tick();
  const auto second = world.get<matter::flow::LiquidBasinSeed>()->seed;
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
}

TEST_F(HydrologyModuleTest, ASeedChangedWhileABuildRunsPublishesOnlyTheNewBuild) {
  Build(3, false);
  ASSERT_FALSE(world.has<jobs::Lockstep>());
  world.set(ecs::WorldSeed{1234, BuiltinVersion()});
  Tick();  // starts the build for 1234, which takes far longer than a tick
  const bool first_published = world.get<matter::flow::LiquidBasinSeed>()->seed != nullptr;
  world.set(ecs::WorldSeed{5678, BuiltinVersion()});
  const auto def = worldgen::BuiltinWorldgenDefinition();
  const auto generator =
      worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  const auto old_seed = ConvertedBasins(*generator, ecs::WorldSeed{1234, BuiltinVersion()});
  const auto new_seed = ConvertedBasins(*generator, ecs::WorldSeed{5678, BuiltinVersion()});
  ASSERT_NE(old_seed, nullptr);
  ASSERT_NE(new_seed, nullptr);
  ASSERT_NE(matter::flow::SeedHash(*old_seed), matter::flow::SeedHash(*new_seed));
  // Without lockstep the new build lands when the workers finish it; the earlier result
  // may only be seen when it was published before the change.
  std::shared_ptr<const matter::flow::BasinSeed> published;
  for (int k = 0; k < 60000 && published == nullptr; ++k) {
    Tick();
    published = world.get<matter::flow::LiquidBasinSeed>()->seed;
    if (published != nullptr && matter::flow::SeedHash(*published) == matter::flow::SeedHash(*old_seed)) {
      ASSERT_TRUE(first_published) << "the abandoned build was published";
      published = nullptr;
    }
    if (published == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(matter::flow::SeedHash(*published), matter::flow::SeedHash(*new_seed));
}

TEST_F(HydrologyModuleTest, AnotherGeneratorVersionGivesNoBasins) {
  Build(0, false);
  world.set(ecs::WorldSeed{42, BuiltinVersion() + 1});
  Tick();
  EXPECT_EQ(world.get<matter::flow::LiquidBasinSeed>()->seed, nullptr);
}

TEST_F(HydrologyModuleTest, WeatherAndGroundReachTheFlowSingletons) {
  Build(0, false);
  env::WeatherState weather;
  weather.precipitation_rate = 1;
  world.set(weather);
  world.set(env::WorldClock{});
  world.set(worldgen::TerrainChunks{});
  auto chunk = Chunk(-1, 0, 250);
  const worldgen::TerrainChunk handle = world.get_mut<worldgen::TerrainChunks>()->Store({}, *chunk);
  world.entity().set(handle);
  world.get_mut<matter::flow::GroundRequests>()->tiles = {{5, 5}, {-1, 1}, {-2, 0}, {-1, 0}};
  Tick();
  EXPECT_EQ(world.get<matter::flow::LiquidWeather>()->rain_um_s, 100);
  const auto& patches = world.get<matter::flow::GroundPatches>()->patches;
  ASSERT_EQ(patches.size(), 2048u);
  EXPECT_EQ(patches[0].x, -32);
  EXPECT_EQ(patches[0].z, 32);
  EXPECT_EQ(patches[1024].x, -64);
  EXPECT_EQ(patches[0].spans[0].floor_mm, 2500);
}

}  // namespace
}  // namespace kemlin::hydrology
