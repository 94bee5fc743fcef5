// The ground mist: strength from the night, sun, wind, clouds and ground; the low ground
// of a chunk; the settling of density and pool height; the module in a world; the look file.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "engine/datareload/api/data_file.h"
#include "engine/ecs/api/world_types.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/volumetrics/api/fog_medium.h"
#include "game/mist/api/mist.h"
#include "game/mist/internal/mist_look_data_file.h"

namespace kemlin::mist {
namespace {

using render::volumetrics::FogMedium;

// 8 hours after dusk: local 04:00, sun below the horizon, calm, clear, dry, no rain.
MistInputs Night() {
  MistInputs in;
  in.local_hour = 4.0f;
  in.sun_sine = -0.3f;
  return in;
}

TEST(MistStrength, TheNightTheSunTheWindTheCloudsAndTheGroundGiveExactStrengths) {
  struct Case {
    const char* what;
    void (*change)(MistInputs&);
    float strength;
  } cases[] = {
      {"04:00 dry", [](MistInputs&) {}, 0.7177734375f},
      {"04:00 wet", [](MistInputs& in) { in.ground_wetness = 1.0f; }, 0.95703125f},
      {"wetter than wet", [](MistInputs& in) { in.ground_wetness = 3.0f; }, 0.95703125f},
      {"22:00", [](MistInputs& in) { in.local_hour = 22.0f; }, 0.0322265625f},
      {"half-way up the wind ramp", [](MistInputs& in) { in.wind_speed_mps = 5.5f; }, 0.35888671875f},
      {"full overcast", [](MistInputs& in) { in.cloud_cover = 1.0f; }, 0.21533203125f},
      {"20:00 exactly", [](MistInputs& in) { in.local_hour = 20.0f; }, 0.0f},
      {"noon with a high sun", [](MistInputs& in) {
         in.local_hour = 12.0f;
         in.sun_sine = 0.9f;
       }, 0.0f},
      {"precipitating", [](MistInputs& in) { in.precipitating = true; }, 0.0f},
      {"gone at 11:00", [](MistInputs& in) { in.local_hour = 11.0f; }, 0.0f},
  };
  for (const Case& c : cases) {
    MistInputs in = Night();
    c.change(in);
    EXPECT_EQ(MistStrength(in), c.strength) << c.what;
  }
  EXPECT_FLOAT_EQ(ReadMistLook().peak_density * MistStrength(Night()), 0.0430664f);
}

TEST(MistInputs, LocalHourWindAndPrecipitationFollowTheirSources) {
  env::WorldClock clock;
  clock.ut_days = 0.5;  // 00:00 UT
  env::WeatherState weather;
  env::CelestialState sun;
  clock.longitude_deg = 90.0f;
  EXPECT_EQ(GatherMistInputs(weather, clock, sun).local_hour, 6.0f);
  clock.longitude_deg = -90.0f;
  EXPECT_EQ(GatherMistInputs(weather, clock, sun).local_hour, 18.0f);
  sun.sun_dir[1] = -0.25f;
  weather.wind_mps = {3.0f, 100.0f, -4.0f};  // the vertical part plays no role
  weather.coverage = 0.3f;
  weather.wetness = 0.6f;
  weather.precipitation_rate = 0.02f;  // not above the minimum
  MistInputs in = GatherMistInputs(weather, clock, sun);
  EXPECT_EQ(in.sun_sine, -0.25f);
  EXPECT_EQ(in.wind_speed_mps, 5.0f);
  EXPECT_EQ(in.cloud_cover, 0.3f);
  EXPECT_EQ(in.ground_wetness, 0.6f);
  EXPECT_FALSE(in.precipitating);
  weather.precipitation_rate = 0.021f;
  EXPECT_TRUE(GatherMistInputs(weather, clock, sun).precipitating);
  weather.wind_mps = {1e30f, 0.0f, 1e30f};  // no overflow on the way
  EXPECT_EQ(GatherMistInputs(weather, clock, sun).wind_speed_mps, static_cast<float>(std::hypot(1e30, 1e30)));
}

TEST(SmoothRamp, AZeroWidthRampIsAStepAtItsEnd) {
  EXPECT_EQ(SmoothRamp(2.0f, 2.0f, 2.0f), 1.0f);
  EXPECT_EQ(SmoothRamp(3.0f, 2.0f, 2.0f), 1.0f);
  EXPECT_EQ(SmoothRamp(1.9f, 2.0f, 2.0f), 0.0f);
  EXPECT_EQ(SmoothRamp(0.5f, 0.0f, 1.0f), 0.5f);
  EXPECT_EQ(SmoothRamp(-1.0f, 0.0f, 1.0f), 0.0f);
}

worldgen::TerrainChunkData Flat(std::int32_t cm) {
  worldgen::TerrainChunkData chunk;
  std::fill(std::begin(chunk.heights), std::end(chunk.heights), cm);
  return chunk;
}

TEST(LowestCellMean, TheLowestEightMetreCellOfTheFirstSixtyFourRowsAndColumns) {
  EXPECT_FLOAT_EQ(LowestCellMean(Flat(1234)), 12.34f);
  EXPECT_EQ(LowestCellMean(Flat(1234)), static_cast<float>(1234.0 * 0.015625 * 64 / 100.0));
  worldgen::TerrainChunkData cell = Flat(0);
  for (int row = 16; row < 24; ++row) {
    for (int col = 40; col < 48; ++col) cell.heights[row * 65 + col] = -800;
  }
  EXPECT_EQ(LowestCellMean(cell), -8.0f);
  worldgen::TerrainChunkData pin = Flat(0);
  pin.heights[33 * 65 + 5] = -6400;
  EXPECT_EQ(LowestCellMean(pin), -1.0f);
  worldgen::TerrainChunkData edge = Flat(0);
  for (int k = 0; k < 65; ++k) {
    edge.heights[64 * 65 + k] = -100000;  // row 64
    edge.heights[k * 65 + 64] = -100000;  // column 64
  }
  EXPECT_EQ(LowestCellMean(edge), 0.0f);
}

TEST(StepMist, ComesInAtOnceSettlesWithItsTimeConstantsAndGoesAtOnce) {
  const MistLookValues look = ReadMistLook();
  MistState state;
  FogMedium fog;
  fog.anisotropy = 0.3f;
  fog.ambient = 0.7f;
  std::vector<ChunkLow> chunks = {{32.0, 32.0, 5.0f}, {96.0, 32.0, 2.0f}, {1000.0, 32.0, -50.0f}};
  // From no mist: target density and the lowest pool within 96 m at once.
  StepMist(look, Night(), chunks, 0.0, 32.0, 1.0f / 60.0f, state, fog);
  EXPECT_EQ(state.strength, 0.7177734375f);
  EXPECT_EQ(state.density, look.peak_density * 0.7177734375f);
  EXPECT_EQ(state.pool_height_m, 2.0f);  // the chunk at exactly 96 m counts
  EXPECT_EQ(fog.density, state.density);
  EXPECT_EQ(fog.height_falloff, look.height_falloff);
  EXPECT_EQ(fog.base_height, 2.0f);
  EXPECT_EQ(fog.albedo_r, look.albedo);
  EXPECT_EQ(fog.albedo_g, look.albedo);
  EXPECT_EQ(fog.albedo_b, look.albedo);
  EXPECT_EQ(fog.anisotropy, 0.3f);  // the last two members are the fog's own
  EXPECT_EQ(fog.ambient, 0.7f);

  // Wet ground raises the target; at 60 frames per second a frame closes ~0.42 % of the gap.
  MistInputs wet = Night();
  wet.ground_wetness = 1.0f;
  const float d0 = state.density;
  const float goal = look.peak_density * 0.95703125f;
  chunks[1].low_m = 0.0f;
  StepMist(look, wet, chunks, 0.0, 32.0, 1.0f / 60.0f, state, fog);
  EXPECT_NEAR((state.density - d0) / (goal - d0), 1.0 - std::exp(-1.0 / 240.0), 1e-4);
  EXPECT_NEAR((2.0f - state.pool_height_m) / 2.0f, 1.0 - std::exp(-1.0 / 180.0), 1e-4);
  // A step of 0.5 s counts as 0.25 s; a negative one as 0.
  MistState a = state, b = state;
  FogMedium fa, fb;
  StepMist(look, wet, chunks, 0.0, 32.0, 0.5f, a, fa);
  StepMist(look, wet, chunks, 0.0, 32.0, 0.25f, b, fb);
  EXPECT_EQ(a.density, b.density);
  EXPECT_EQ(a.pool_height_m, b.pool_height_m);
  MistState still = state;
  StepMist(look, wet, chunks, 0.0, 32.0, -1.0f, still, fa);
  EXPECT_EQ(still.density, state.density);
  EXPECT_EQ(still.pool_height_m, state.pool_height_m);

  // Far from every chunk: no target, density 0 at once, the pool height stays.
  const float pool = state.pool_height_m;
  StepMist(look, wet, chunks, 500.0, 500.0, 1.0f / 60.0f, state, fog);
  EXPECT_EQ(state.density, 0.0f);
  EXPECT_EQ(fog.density, 0.0f);
  EXPECT_EQ(state.pool_height_m, pool);
  EXPECT_EQ(fog.base_height, pool);
  // Rain stops it at once.
  StepMist(look, wet, chunks, 0.0, 32.0, 1.0f / 60.0f, state, fog);
  EXPECT_EQ(state.pool_height_m, 0.0f);  // from no mist the pool jumps
  MistInputs rain = wet;
  rain.precipitating = true;
  StepMist(look, rain, chunks, 0.0, 32.0, 1.0f / 60.0f, state, fog);
  EXPECT_EQ(state.strength, 0.0f);
  EXPECT_EQ(state.density, 0.0f);
}

TEST(StepMist, AZeroSettlingTimeWithAZeroStepKeepsTheValue) {
  MistLookValues look = ReadMistLook();
  look.density_time_s = 0.0f;
  look.pool_time_s = 0.0f;
  MistState state{0.0f, 0.01f, 3.0f};
  FogMedium fog;
  StepMist(look, Night(), {{32.0, 32.0, 1.0f}}, 32.0, 32.0, 0.0f, state, fog);
  EXPECT_EQ(state.density, 0.01f);
  EXPECT_EQ(state.pool_height_m, 3.0f);
  StepMist(look, Night(), {{32.0, 32.0, 1.0f}}, 32.0, 32.0, 0.1f, state, fog);  // jumps
  EXPECT_EQ(state.pool_height_m, 1.0f);
  EXPECT_EQ(state.density, look.peak_density * 0.7177734375f);
}

class MistModuleTest : public ::testing::Test {
 protected:
  void Frame(double x, double z, float dt) {
    render::FrameView view;
    view.position[0] = x;
    view.position[2] = z;
    view.frame_seconds = dt;
    world.set(view);
    world.run(world.lookup("::kemlin::mist::MistModule::Mist"), 0.0f);
  }
  kecs::entity Chunk(worldgen::TerrainChunks& store, std::int32_t cx, std::int32_t cz, std::int32_t cm) {
    worldgen::TerrainChunkData data = Flat(cm);
    data.key = worldgen::ChunkKey(cx, cz);
    const worldgen::TerrainChunk handle = store.Store({}, data);
    return world.entity().set(ecs::ChunkCoord{cx, cz}).set(handle);
  }
  kecs::world world;
};

TEST_F(MistModuleTest, ChunksGetTheirLowGroundAndTheNightMistPoolsInTheLowest) {
  world.component<worldgen::TerrainChunks>().add_trait(kecs::Singleton);
  world.set(worldgen::TerrainChunks{});
  world.component<FogMedium>();
  world.set(FogMedium{});
  env::WorldClock clock;
  clock.ut_days = 0.5 + 4.0 / 24.0;  // 04:00 at longitude 0
  world.component<env::WorldClock>(kecs::root);
  world.set(clock);
  env::CelestialState sun;
  sun.sun_dir[1] = -0.3f;
  world.component<env::CelestialState>(kecs::root);
  world.set(sun);
  // Chunks streamed before the import are processed during it.
  world.component<worldgen::TerrainChunk>(kecs::root);
  worldgen::TerrainChunks* chunks = world.get_mut<worldgen::TerrainChunks>();
  const kecs::entity before = Chunk(*chunks, 0, 0, 500);
  world.import<MistModule>();
  ASSERT_NE(before.get<ChunkLowGround>(), nullptr);
  EXPECT_EQ(before.get<ChunkLowGround>()->height_m, 5.0f);
  chunks = world.get_mut<worldgen::TerrainChunks>();
  const kecs::entity after = Chunk(*chunks, 1, 0, -250);
  ASSERT_NE(after.get<ChunkLowGround>(), nullptr);
  EXPECT_EQ(after.get<ChunkLowGround>()->height_m, -2.5f);
  // Stale handles leave the entity without a new value.
  for (const worldgen::TerrainChunk stale :
       {worldgen::TerrainChunk{0, 0, 0, 0}, worldgen::TerrainChunk{0, 99, 1, 0}, worldgen::TerrainChunk{0, 0, 7, 0}}) {
    const kecs::entity e = world.entity().set(ecs::ChunkCoord{5, 5}).set(stale);
    EXPECT_EQ(e.get<ChunkLowGround>(), nullptr);
  }
  Frame(64.0, 32.0, 1.0f / 60.0f);  // 32 m from both centres
  const MistState* state = world.get<MistState>();
  EXPECT_EQ(state->strength, 0.7177734375f);
  EXPECT_EQ(state->pool_height_m, -2.5f);
  EXPECT_GT(state->density, 0.0f);
  EXPECT_EQ(world.get<FogMedium>()->base_height, -2.5f);
  EXPECT_EQ(world.get<FogMedium>()->density, state->density);
}

TEST_F(MistModuleTest, AnExistingStateIsKeptAndWithoutAFogMediumNothingChanges) {
  world.component<MistState>(kecs::root).add_trait(kecs::Singleton);
  world.set(MistState{0.5f, 0.02f, 7.0f});
  world.import<MistModule>();
  Frame(0.0, 0.0, 0.1f);
  Frame(0.0, 0.0, 0.1f);
  const MistState* state = world.get<MistState>();
  EXPECT_EQ(state->strength, 0.5f);
  EXPECT_EQ(state->density, 0.02f);
  EXPECT_EQ(state->pool_height_m, 7.0f);
  // No TerrainChunks: no low ground anywhere, so the frame has no pool target.
  const kecs::entity chunk = world.entity().set(ecs::ChunkCoord{0, 0}).set(worldgen::TerrainChunk{0, 0, 1, 0});
  EXPECT_EQ(chunk.get<ChunkLowGround>(), nullptr);
  world.set(FogMedium{});
  Frame(0.0, 0.0, 0.1f);
  EXPECT_EQ(world.get<MistState>()->density, 0.0f);
  EXPECT_EQ(world.get<MistState>()->pool_height_m, 7.0f);
}

TEST(MistLook, AReloadIsCheckedAndAnEmptyTableReadsAllZeros) {
  const datareload::DataFileRegistration* entry = datareload::FindDataFile("game/mist/internal/mist_look.json");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(ReadMistLook().dusk_hour, 20.0f);
  EXPECT_EQ(ReadMistLook().pool_time_s, 3.0f);
  kecs::world world;
  const auto apply = [&](const std::vector<std::uint8_t>& bytes) {
    return entry->apply(world, std::as_bytes(std::span(bytes)));
  };
  EXPECT_EQ(apply({}), "empty file");
  EXPECT_EQ(apply(std::vector<std::uint8_t>(11, 0)), "not a valid buffer of the schema");
  std::vector<std::uint8_t> past_end = {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(apply(past_end), "not a valid buffer of the schema");
  const config::MistLook* before = CurrentMistLook();
  flatbuffers::FlatBufferBuilder b;
  config::MistLookBuilder t(b);
  b.Finish(t.Finish());
  EXPECT_EQ(apply(std::vector<std::uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize())), "");
  EXPECT_EQ(ReadMistLook().dusk_hour, 0.0f);
  EXPECT_EQ(ReadMistLook().peak_density, 0.0f);
  EXPECT_EQ(before->dusk_hour(), 20.0f);  // a root taken before stays readable
  // Every ramp is a step at 0 now: at any hour, calm or not, the strength is 0 (gone is 1).
  EXPECT_EQ(MistStrength(Night()), 0.0f);
  // Back to the built-in values for the other tests in this program.
  EXPECT_EQ(entry->apply(world, std::span(entry->data, entry->data_size)), "");
  EXPECT_EQ(ReadMistLook().dusk_hour, 20.0f);
}

}  // namespace
}  // namespace kemlin::mist
