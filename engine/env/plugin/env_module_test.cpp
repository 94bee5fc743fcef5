// The env module in a world: the records it creates, the clock's tunables and traits, and
// what its two systems write tick after tick.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "engine/datareload/api/data_file.h"
#include "engine/ecs/api/phases.h"
#include "engine/env/api/env.h"
#include "engine/env/internal/atmosphere_look_data_file.h"
#include "engine/tune/api/describe.h"
#include "engine/tune/api/range.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::env {
namespace {

template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void Tick(kecs::world& world) { world.progress(1.0f / 64.0f); }

TEST(EnvModule, CreatesEveryRecordWithItsDefault) {
  kecs::world world;
  world.import<EnvModule>();
  ASSERT_NE(world.get<WorldClock>(), nullptr);
  EXPECT_EQ(world.get<WorldClock>()->ut_days, 9667.916666666666);
  EXPECT_EQ(world.get<WorldClock>()->time_scale, 24.0f);
  EXPECT_TRUE(SameBytes(*world.get<WeatherState>(), WeatherState{}));
  EXPECT_EQ(world.get<WeatherState>()->cloud_type, 4);
  EXPECT_TRUE(SameBytes(*world.get<AtmosphereParams>(), AtmosphereParams{}));
  EXPECT_TRUE(SameBytes(*world.get<WindField>(), WindField{}));
  EXPECT_TRUE(SameBytes(*world.get<CloudWeatherMap>(), CloudWeatherMap{}));
  EXPECT_TRUE(SameBytes(*world.get<CloudShadowMap>(), CloudShadowMap{}));
  EXPECT_TRUE(SameBytes(*world.get<Lightning>(), Lightning{}));
  EXPECT_TRUE(SameBytes(*world.get<SkyPanorama>(), SkyPanorama{}));
  // Already the fallback of the default clock, not the table's defaults.
  EXPECT_TRUE(SameBytes(*world.get<CelestialState>(), CelestialFromClock(WorldClock{})));
  EXPECT_FALSE(SameBytes(*world.get<CelestialState>(), CelestialState{}));

  const ecs::ComponentTraits clock = ecs::TraitsOf(world, world.id<WorldClock>());
  EXPECT_TRUE(clock.persistent);
  EXPECT_EQ(clock.scope, 2);
  const ecs::ComponentTraits weather = ecs::TraitsOf(world, world.id<WeatherState>());
  EXPECT_TRUE(weather.persistent);
  EXPECT_EQ(weather.scope, 2);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<CelestialState>()).derived);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<Produced>()).derived);
}

TEST(EnvModule, KeepsAClockItFindsAndOffersItsTunables) {
  kecs::world world;
  ecs::RegisterTraits(world);
  RegisterWorldClock(world);
  WorldClock mine;
  mine.ut_days = 40000.0;  // beyond the tunable's range, still a valid clock
  mine.latitude_deg = -33.0f;
  world.set(mine);
  world.import<EnvModule>();
  EXPECT_EQ(world.get<WorldClock>()->ut_days, 40000.0);
  EXPECT_TRUE(SameBytes(*world.get<CelestialState>(), CelestialFromClock(mine)));

  const kecs::entity component = world.component<WorldClock>();
  EXPECT_TRUE(component.has<tune::Tunable>());
  struct Expect {
    const char* member;
    double min, max, step;
    bool ranged;
  };
  const Expect rows[] = {{"ut_days", 0, 35893, 1.0 / 24.0, true},
                         {"time_scale", 0, 3600, 1, true},
                         {"latitude_deg", -90, 90, 0.5, true},
                         {"longitude_deg", -180, 180, 0.5, true},
                         {"paused", 0, 0, 0, false}};
  for (const Expect& row : rows) {
    const kecs::entity member = component.lookup(row.member);
    ASSERT_NE(member.id(), 0u) << row.member;
    const tune::Range* range = member.get<tune::Range>();
    EXPECT_EQ(range != nullptr, row.ranged) << row.member;
    if (range != nullptr) {
      EXPECT_EQ(range->min, row.min);
      EXPECT_EQ(range->max, row.max);
      EXPECT_EQ(range->step, row.step);
    }
    ASSERT_NE(member.get<tune::Brief>(), nullptr) << row.member;
    EXPECT_FALSE(member.get<tune::Brief>()->text.empty());
  }
}

TEST(EnvModule, WeatherStateRegisteredTwiceKeepsOneQuantPerMember) {
  kecs::world world;
  world.import<EnvModule>();
  RegisterWeatherState(world);
  const kecs::entity component = world.component<WeatherState>();
  int quants = 0;
  const kecs::entity_t quant = world.id<ecs::trait::Quant>();
  for (const char* name : {"coverage", "cloud_type", "precipitation_frozen", "precipitation_rate", "wetness",
                           "snow_cover", "wind_mps", "gustiness", "haze", "fog_density", "fog_height_falloff",
                           "storm", "temperature_c"}) {
    const kecs::entity member = component.lookup(name);
    ASSERT_NE(member.id(), 0u) << name;
    if (member.has(quant)) ++quants;
    EXPECT_EQ(member.has(quant), std::strcmp(name, "cloud_type") != 0) << name;
  }
  EXPECT_EQ(quants, 12);
  const ecs::trait::Quant* fog = component.lookup("fog_density").get<ecs::trait::Quant>();
  ASSERT_NE(fog, nullptr);
  EXPECT_EQ(fog->max, 0.1);
  EXPECT_EQ(fog->bits, 12);
  const ecs::trait::Quant* temperature = component.lookup("temperature_c").get<ecs::trait::Quant>();
  ASSERT_NE(temperature, nullptr);
  EXPECT_EQ(temperature->min, -60.0);
  EXPECT_EQ(temperature->max, 60.0);
  EXPECT_TRUE(SameBytes(*world.get<WeatherState>(), WeatherState{}));
}

TEST(EnvModule, TicksAdvanceTheClockAndRefreshTheFallbacks) {
  kecs::world world;
  world.import<EnvModule>();
  const double start = world.get<WorldClock>()->ut_days;
  for (int i = 0; i < 64; ++i) Tick(world);
  EXPECT_NEAR(world.get<WorldClock>()->ut_days - start, 24.0 / 86400.0, 1e-11);
  const WorldClock now = *world.get<WorldClock>();
  WorldClock before = now;
  before.ut_days -= 24.0 / 64.0 / 86400.0;
  const bool same_tick = SameBytes(*world.get<CelestialState>(), CelestialFromClock(now));
  const bool previous_tick = SameBytes(*world.get<CelestialState>(), CelestialFromClock(before));
  // Sets merge when the stage does: without the tick graph's merges between phases the
  // fallback sees the clock as the previous tick left it.
  EXPECT_TRUE(same_tick || previous_tick);

  WeatherState hazy;
  hazy.haze = 0.5f;
  world.set(hazy);
  Tick(world);
  EXPECT_FLOAT_EQ(world.get<AtmosphereParams>()->mie_scattering, 0.203996f);

  // A paused clock stands still and is still set every tick.
  WorldClock paused = *world.get<WorldClock>();
  paused.paused = true;
  world.set(paused);
  int sets = 0;
  world.observer<const WorldClock>("CountClockSets").event(kecs::OnSet).each([&sets](const WorldClock&) { ++sets; });
  Tick(world);
  Tick(world);
  EXPECT_EQ(world.get<WorldClock>()->ut_days, paused.ut_days);
  EXPECT_EQ(sets, 2);
}

TEST(EnvModule, ProducedRecordsAreLeftAlone) {
  kecs::world world;
  world.import<EnvModule>();
  MarkProduced(world, world.id<AtmosphereParams>());
  MarkProduced(world, world.id<CelestialState>());
  AtmosphereParams mine;
  mine.mie_g = 0.1f;
  world.set(mine);
  CelestialState sky;
  sky.night = 0.25f;
  world.set(sky);
  WeatherState hazy;
  hazy.haze = 1.0f;
  world.set(hazy);
  WorldClock moved = *world.get<WorldClock>();
  moved.latitude_deg = -10.0f;
  world.set(moved);
  Tick(world);
  EXPECT_TRUE(SameBytes(*world.get<AtmosphereParams>(), mine));
  EXPECT_TRUE(SameBytes(*world.get<CelestialState>(), sky));
}

TEST(AtmosphereLook, ReloadsAreCheckedAndTheLastGoodOneStays) {
  const datareload::DataFileRegistration* entry = datareload::FindDataFile("engine/env/internal/atmosphere_look.json");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->data_size, 20u);
  kecs::world scratch;
  EXPECT_FLOAT_EQ(AtmosphereLookRoot()->haze_mie_scattering(), 0.4f);
  EXPECT_EQ(entry->apply(scratch, {}), "empty file");
  const std::byte eleven[11] = {};
  EXPECT_EQ(entry->apply(scratch, std::span<const std::byte>(eleven, 11)), "not a valid buffer of the schema");
  // A field slot pointing past the end.
  std::byte broken[20];
  std::memcpy(broken, entry->data, 20);
  std::uint32_t root = 0;
  std::int32_t back = 0;
  std::memcpy(&root, broken, 4);
  std::memcpy(&back, broken + root, 4);
  const std::size_t vtable = root - back;
  ASSERT_LE(vtable + 6, 20u);
  const std::uint16_t past_end = 0x7FFC;
  std::memcpy(broken + vtable + 4, &past_end, 2);
  const std::string refusal = entry->apply(scratch, std::span<const std::byte>(broken, 20));
  EXPECT_EQ(refusal, "not a valid buffer of the schema");
  EXPECT_FLOAT_EQ(AtmosphereLookRoot()->haze_mie_scattering(), 0.4f);
}

}  // namespace
}  // namespace kemlin::env
