// The weather module in a world: what it sets up, the ticks' weather on any worker count
// and across a save and restore, and the frame's field placements.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/world_types.h"
#include "engine/env/api/env.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/plugin/jobs_module.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/frame_view.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "engine/weather/api/weather.h"
#include "engine/weather/internal/data.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::weather {
namespace {

void SetUpWorld(kecs::world& world, std::int32_t threads) {
  if (threads > 0) {
    world.set(jobs::PoolSettings{threads, nullptr, false});
    world.import<jobs::JobsModule>();
  }
  ecs::RegisterWorldSeed(world);
  world.set(ecs::WorldSeed{0xC0FFEE, 1});
  world.import<env::EnvModule>();
  env::WorldClock clock = *world.get<env::WorldClock>();
  clock.time_scale = 3600.0f;
  world.set(clock);
  env::WeatherState soaked = *world.get<env::WeatherState>();
  soaked.wetness = 0.8f;
  soaked.snow_cover = 0.5f;
  world.set(soaked);
  world.import<WeatherModule>();
}

std::vector<std::uint8_t> Bytes(const env::WeatherState& w) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&w);
  return {p, p + sizeof w};
}

// WeatherState every 40 ticks over 400 ticks; with `restore_at`, the run moves to a new
// world through a snapshot at that tick.
std::vector<std::vector<std::uint8_t>> RunWeather(std::int32_t threads, int restore_at) {
  auto world = std::make_unique<kecs::world>();
  SetUpWorld(*world, threads);
  jobs::TickGraph::Settings settings;
  auto graph = threads > 0 ? std::make_unique<jobs::TickGraph>(*world, settings) : nullptr;
  std::vector<std::vector<std::uint8_t>> checkpoints;
  for (int tick = 0; tick < 400; ++tick) {
    if (tick == restore_at) {
      const serialize::Snapshot snapshot = serialize::SaveSnapshot(*world, serialize::kSelectAll);
      graph.reset();
      auto next = std::make_unique<kecs::world>();
      SetUpWorld(*next, threads);
      serialize::RestoreSnapshot(*next, snapshot, serialize::kSelectAll);
      world = std::move(next);
      if (threads > 0) graph = std::make_unique<jobs::TickGraph>(*world, settings);
    }
    if (graph) {
      graph->Run(1.0f / 64.0f);
    } else {
      world->progress(1.0f / 64.0f);
    }
    if (tick % 40 == 39) checkpoints.push_back(Bytes(*world->get<env::WeatherState>()));
  }
  return checkpoints;
}

TEST(WeatherModule, SetsUpItsRecordsAndClaimsTheWeather) {
  kecs::world world;
  world.import<env::EnvModule>();
  Climate mine = CompileClimate();
  mine.mean_temperature_c = -20.0f;
  ecs::Register<Climate>(world);
  world.set(mine);
  world.import<WeatherModule>();
  EXPECT_EQ(world.get<Climate>()->mean_temperature_c, -20.0f);  // kept
  EXPECT_EQ(world.get<WeatherSettings>()->wind_resolution, 128u);
  EXPECT_EQ(world.get<WeatherSettings>()->weather_map_extent_m, 40000.0f);
  EXPECT_FALSE(world.get<detail::SimState>()->has_last);
  EXPECT_EQ(world.get<detail::FieldState>()->wind_constants.weightA, 1.0f);
  EXPECT_EQ(world.get<detail::FieldState>()->wind_cycle_s, 20.0);
  EXPECT_EQ(world.get<env::CloudWeatherMap>()->layer_base_m, 1500.0f);
  EXPECT_FALSE(world.get<env::WindField>()->valid);
  EXPECT_TRUE(env::IsProduced(world, world.id<env::WeatherState>()));
  EXPECT_TRUE(env::IsProduced(world, world.id<env::WindField>()));
  EXPECT_TRUE(env::IsProduced(world, world.id<env::CloudWeatherMap>()));
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<Climate>()).persistent);
  EXPECT_EQ(ecs::TraitsOf(world, world.id<Climate>()).scope, 2);

  world.progress(1.0f / 64.0f);
  EXPECT_TRUE(world.get<detail::SimState>()->has_last);
  EXPECT_LT(world.get<env::WeatherState>()->temperature_c, 0.0f);
  EXPECT_GT(world.get<Forecast>()->epoch, 0u);

  // The tier follows the active tier.
  ecs::Register<quality::ActiveTier>(world);
  world.set(quality::ActiveTier{quality::kUltra});
  EXPECT_EQ(world.get<WeatherSettings>()->wind_resolution, 256u);
}

TEST(WeatherModule, SameWeatherOnAnyWorkerCountAndAfterARestore) {
  const auto reference = RunWeather(0, -1);
  ASSERT_EQ(reference.size(), 10u);
  // The integration matters here: wetness and snow change over the run.
  EXPECT_NE(reference.front(), reference.back());
  EXPECT_EQ(RunWeather(1, -1), reference) << "1 thread";
  EXPECT_EQ(RunWeather(16, -1), reference) << "16 threads";
  EXPECT_EQ(RunWeather(0, 217), reference) << "restored at tick 217";
  EXPECT_EQ(RunWeather(16, 123), reference) << "restored at tick 123 on 16 threads";
}

TEST(WeatherModule, SimStateBlockRoundTripsAndRefusesOtherBytes) {
  detail::SimState sim;
  sim.last_s = 835307400.25;
  sim.has_last = true;
  std::vector<std::uint8_t> bytes;
  EncodeSimState(sim, bytes);
  ASSERT_EQ(bytes.size(), 9u);
  detail::SimState back;
  EXPECT_TRUE(DecodeSimState(bytes, back));
  EXPECT_EQ(back.last_s, sim.last_s);
  EXPECT_TRUE(back.has_last);
  std::vector<std::uint8_t> bad = bytes;
  bad[8] = 2;
  EXPECT_FALSE(DecodeSimState(bad, back));
  bad = bytes;
  bad.pop_back();
  EXPECT_FALSE(DecodeSimState(bad, back));
}

TEST(WeatherFields, PublishesPlacementsAroundTheView) {
  kecs::world world;
  world.import<env::EnvModule>();
  world.import<WeatherModule>();
  world.set(WeatherInput{{1000.3, 12.0, -20.7}});
  detail::FieldState fields = *world.get<detail::FieldState>();
  env::WindField wind;
  env::CloudWeatherMap map;
  env::WorldClock clock;
  clock.time_scale = 0.0f;  // divides the drift time by 1
  UpdateFields(*world.get<WeatherSettings>(), *world.get<env::WeatherState>(), Forecast{}, *world.get<Climate>(),
               *world.get<WeatherInput>(), clock, 5, fields, wind, map);
  EXPECT_TRUE(wind.valid);
  EXPECT_EQ(wind.origin_m[0], 744.0);
  EXPECT_EQ(wind.origin_m[2], -280.0);
  EXPECT_EQ(wind.resolution, 128u);
  EXPECT_EQ(fields.wind_constants.originX, 744.0f);
  EXPECT_EQ(fields.wind_constants.texelM, 4.0f);
  EXPECT_EQ(map.resolution, 256u);
  EXPECT_EQ(map.layer_base_m, 1500.0f);
  EXPECT_EQ(map.layer_top_m, 4000.0f);
  FieldParams expected = fields.wind_constants;
  ReseedLayers(expected, 5, 1, clock.ut_days * 86400.0, 20.0, expected.windX, expected.windZ);
  EXPECT_EQ(std::memcmp(&expected, &fields.wind_constants, sizeof expected), 0);
}

TEST(WeatherFields, TheFrameViewMovesTheFieldsLastViewWinning) {
  kecs::world world;
  world.import<env::EnvModule>();
  world.import<WeatherModule>();
  render::FrameView view;
  view.position[0] = 1000.3;
  view.position[1] = 12.0;
  view.position[2] = -20.7;
  world.set(view);
  ASSERT_NE(world.get<WeatherInput>(), nullptr);
  EXPECT_EQ(world.get<WeatherInput>()->view_position[0], 1000.3);
  EXPECT_EQ(world.get<WeatherInput>()->view_position[1], 12.0);
  EXPECT_EQ(world.get<WeatherInput>()->view_position[2], -20.7);
  view.position[0] = -5.0;
  world.set(view);
  EXPECT_EQ(world.get<WeatherInput>()->view_position[0], -5.0);
}

TEST(WeatherFields, ATierChangeRedeclaresATextureOnce) {
  kecs::world world;
  world.import<env::EnvModule>();
  world.import<WeatherModule>();
  detail::FieldState fields = *world.get<detail::FieldState>();
  WeatherSettings medium = WeatherSettingsForTier(quality::kMedium);
  const Redeclare first = NoteDeclaredResolutions(fields, medium);
  EXPECT_TRUE(first.wind);
  EXPECT_TRUE(first.map);
  EXPECT_EQ(fields.wind_resolution_declared, 128u);
  for (int frame = 0; frame < 3; ++frame) {
    const Redeclare again = NoteDeclaredResolutions(fields, medium);
    EXPECT_FALSE(again.wind || again.map);
  }
  WeatherSettings high = medium;
  high.wind_resolution = 256;
  const Redeclare change = NoteDeclaredResolutions(fields, high);
  EXPECT_TRUE(change.wind);
  EXPECT_FALSE(change.map);
  EXPECT_EQ(fields.wind_resolution_declared, 256u);
  EXPECT_FALSE(NoteDeclaredResolutions(fields, high).wind);

  // The frame system keeps the declared sizes in the world's FieldState.
  world.progress(1.0f / 64.0f);
  world.run(world.lookup("::kemlin::weather::WeatherModule::WeatherFields"), 0.0f);
  EXPECT_EQ(world.get<detail::FieldState>()->wind_resolution_declared, 128u);
  EXPECT_TRUE(world.get<env::WindField>()->valid);
}

// An accepted edit reaches the world in the next frame; the simulation's memory stays.
TEST(WeatherClimateReload, AppliesEditedDataWithoutResettingTheSimulation) {
  kecs::world world;
  world.import<env::EnvModule>();
  world.import<WeatherModule>();
  world.progress(1.0f / 64.0f);
  const double last_s = world.get<detail::SimState>()->last_s;
  ASSERT_TRUE(world.get<detail::SimState>()->has_last);
  const kecs::entity reload = world.lookup("::kemlin::weather::WeatherModule::WeatherClimateReload");
  ASSERT_NE(reload.id(), 0u);

  const datareload::DataFileRegistration* look = datareload::FindDataFile("engine/weather/internal/weather_look.json");
  const datareload::DataFileRegistration* climate = datareload::FindDataFile("engine/weather/internal/climate.json");
  ASSERT_NE(look, nullptr);
  ASSERT_NE(climate, nullptr);
  std::vector<std::uint8_t> copy;
  {
    ::flatbuffers::FlatBufferBuilder b;
    const auto flow = config::CreateFlow(b, 20, 600, 2);
    config::DynamicsBuilder d(b);
    d.add_seasonal_full_latitude_deg(30);
    d.add_wind_veer_hours(6);
    d.add_wind_breath_minutes(40);
    d.add_wet_minutes(25);
    d.add_dry_hours(1);
    d.add_snow_cover_hours(2);
    d.add_melt_degree_hours(12);
    d.add_rain_melt_hours(1);
    d.add_melt_wet_minutes(30);
    const auto dynamics = d.Finish();
    config::WeatherLookBuilder l(b);
    l.add_turbulence_m(33);
    l.add_flow(flow);
    l.add_dynamics(dynamics);
    b.Finish(l.Finish());
    copy.assign(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
  }
  kecs::world scratch;
  ASSERT_EQ(look->apply(scratch, std::as_bytes(std::span<const std::uint8_t>(copy))), "");
  world.run(reload, 0.0f);
  EXPECT_EQ(world.get<detail::FieldState>()->look.turbulence_m, 33.0f);
  EXPECT_EQ(world.get<detail::SimState>()->dynamics.wet_minutes, 25.0);
  EXPECT_EQ(world.get<detail::SimState>()->last_s, last_s);
  EXPECT_TRUE(world.get<detail::SimState>()->has_last);

  std::vector<std::uint8_t> climate_copy;
  {
    ::flatbuffers::FlatBufferBuilder b;
    const auto name = b.CreateString("only");
    const auto regime = config::CreateRegime(b, name);
    const auto regimes = b.CreateVector(std::vector<::flatbuffers::Offset<config::Regime>>{regime});
    const auto first = b.CreateString("only");
    config::ClimateBuilder c(b);
    c.add_mean_temperature_c(-7.0f);
    c.add_first(first);
    c.add_regimes(regimes);
    b.Finish(c.Finish());
    climate_copy.assign(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
  }
  ASSERT_EQ(climate->apply(scratch, std::as_bytes(std::span<const std::uint8_t>(climate_copy))), "");
  world.run(reload, 0.0f);
  EXPECT_EQ(world.get<Climate>()->mean_temperature_c, -7.0f);

  // Put the built-in data back for the other tests.
  ASSERT_EQ(look->apply(scratch, std::span<const std::byte>(look->data, look->data_size)), "");
  ASSERT_EQ(climate->apply(scratch, std::span<const std::byte>(climate->data, climate->data_size)), "");
}

}  // namespace
}  // namespace kemlin::weather
