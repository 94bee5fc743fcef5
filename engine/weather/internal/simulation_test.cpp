// The regime chain, the composed weather and the surface integration on plain values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/procgen/api/cell_key.h"
#include "engine/weather/api/weather.h"
#include "engine/weather/internal/data.h"

namespace kemlin::weather {
namespace {

detail::Dynamics BuiltInDynamics() { return CompileDynamics(); }

TEST(WeatherHash, Mix64AndCombineGiveTheirValues) {
  EXPECT_EQ(procgen::Mix64(kPhi), 0xB70FB2CC55AF013Full);
  EXPECT_EQ(procgen::Mix64(kPhi + 1), 0x90FA784DFF59DF1Dull);
  EXPECT_EQ(procgen::Mix64(kPhi + 2), 0x927C0B9C27329E1Full);
  EXPECT_EQ(procgen::Mix64(0), 0u);
  EXPECT_EQ(Combine(5, 7), procgen::Mix64(5 ^ procgen::Mix64(7 + kPhi)));
  EXPECT_EQ(UnitDraw(0xFFFFFF0000000000ull), 16777215.0f / 16777216.0f);
  EXPECT_EQ(UnitDraw(0x000000FFFFFFFFFFull), 0.0f);
}

TEST(AdvanceRegimes, StartsAtEpochZeroForEveryClockBeforeJ2000OrUnreadable) {
  const Climate climate = CompileClimate();
  const std::uint64_t seed = WeatherSeed({});
  const std::uint64_t stream = procgen::Mix64(seed + kPhi);
  for (const double t : {0.0, -5000.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    Forecast f;
    AdvanceRegimes(climate, seed, t, f);
    EXPECT_EQ(f.epoch, 0u) << t;
    EXPECT_EQ(f.regime, climate.first_regime);
    EXPECT_EQ(f.epoch_start_s, 0.0);
    EXPECT_EQ(f.epoch_end_s, EpochSeconds(climate, stream, 0));
    EXPECT_EQ(f.blend, 0.0f);
  }
}

// A clock a peer or `--set` can give must not make the walk from J2000.0 run for ever.
TEST(AdvanceRegimes, HugeClocksStopAtTheLastDay) {
  const Climate climate = CompileClimate();
  Forecast reference;
  AdvanceRegimes(climate, 1, 35893.0 * 86400.0, reference);
  for (const double t : {1e300, std::numeric_limits<double>::infinity(), 40000.0 * 86400.0}) {
    Forecast f;
    AdvanceRegimes(climate, 1, t, f);
    EXPECT_EQ(f.epoch, reference.epoch) << t;
    EXPECT_EQ(f.regime, reference.regime);
    EXPECT_LE(f.epoch_start_s, 35893.0 * 86400.0);
    EXPECT_GT(f.epoch_end_s, 35893.0 * 86400.0);
  }
}

TEST(AdvanceRegimes, EpochLengthsFollowTheirBounds) {
  Climate climate = CompileClimate();
  climate.epoch_min_hours = 0.01f;  // behaves as 0.05
  climate.epoch_max_hours = 0.01f;
  EXPECT_EQ(EpochSeconds(climate, 3, 17), static_cast<double>(0.05f) * 3600.0);
  climate.epoch_min_hours = 4.0f;
  climate.epoch_max_hours = 2.0f;  // below the minimum: every epoch the minimum
  for (std::uint64_t e = 0; e < 20; ++e) EXPECT_EQ(EpochSeconds(climate, 3, e), 4.0 * 3600.0);
  climate.epoch_min_hours = 1.5f;
  climate.epoch_max_hours = 6.0f;
  for (std::uint64_t e = 0; e < 200; ++e) {
    const double s = EpochSeconds(climate, 3, e);
    EXPECT_GE(s, 1.5 * 3600.0);
    EXPECT_LT(s, 6.0 * 3600.0);
  }
}

TEST(AdvanceRegimes, BlendRisesOverTheEpochsLastHour) {
  Climate climate = CompileClimate();
  Forecast f;
  AdvanceRegimes(climate, 9, 0.0, f);
  const double end = f.epoch_end_s;
  AdvanceRegimes(climate, 9, end - 3600.0, f);
  EXPECT_EQ(f.blend, 0.0f);
  AdvanceRegimes(climate, 9, end - 1800.0, f);
  EXPECT_NEAR(f.blend, 0.5f, 1e-6f);
  AdvanceRegimes(climate, 9, end - 1e-3, f);
  EXPECT_NEAR(f.blend, 1.0f, 1e-5f);
  const std::uint8_t next = f.next_regime;
  AdvanceRegimes(climate, 9, end, f);
  EXPECT_EQ(f.epoch, 1u);
  EXPECT_EQ(f.regime, next);
  EXPECT_EQ(f.blend, 0.0f);

  climate.blend_hours = 100.0f;  // longer than an epoch: the blend spans the whole epoch
  Forecast whole;
  AdvanceRegimes(climate, 9, 1.0, whole);
  EXPECT_GT(whole.blend, 0.0f);
  AdvanceRegimes(climate, 9, whole.epoch_end_s * 0.5, whole);
  EXPECT_NEAR(whole.blend, 0.5f, 1e-6f);
}

TEST(PickRegime, EmptyRowsAndUnknownRegimesGiveRegimeZero) {
  Climate climate = CompileClimate();
  EXPECT_EQ(PickRegime(climate, 7, 0x80000000u), 0);
  std::memset(&climate.transitions[2 * kMaxRegimes], 0, kMaxRegimes);
  EXPECT_EQ(PickRegime(climate, 2, 0xFFFFFFFFu), 0);
  Climate none;
  EXPECT_EQ(PickRegime(none, 0, 12345u), 0);
  Forecast f;
  none.first_regime = 3;  // beyond the regimes
  AdvanceRegimes(none, 0, 1e6, f);
  EXPECT_EQ(f.regime, 0);
  // Odds 30 45 10 2 3 10 from "clear": the draw's share picks along the row.
  const Climate built_in = CompileClimate();
  EXPECT_EQ(PickRegime(built_in, 0, 0u), 0);
  EXPECT_EQ(PickRegime(built_in, 0, static_cast<std::uint32_t>(0.31 * 4294967296.0)), 1);
  EXPECT_EQ(PickRegime(built_in, 0, 0xFFFFFFFFu), 5);
}

// Tick-by-tick runs at 3600 game seconds per real second; B starts afresh where A ended.
TEST(AdvanceRegimes, AFreshWalkAgreesWithAContinuedOne) {
  const Climate climate = CompileClimate();
  const std::uint64_t seed = WeatherSeed({42, 1});
  const detail::Dynamics dynamics = BuiltInDynamics();
  env::WorldClock clock;
  clock.time_scale = 3600.0f;
  detail::SimState sim_a;
  sim_a.dynamics = dynamics;
  Forecast forecast_a;
  env::WeatherState weather_a;
  std::vector<env::WorldClock> clocks;
  std::vector<Forecast> forecasts;
  std::vector<env::WeatherState> states;
  for (int tick = 0; tick < 20000; ++tick) {
    clock = env::AdvanceClock(clock, 1.0f / 64.0f);
    SimulateWeather(climate, seed, clock, sim_a, forecast_a, weather_a);
    if (tick >= 10000) {
      clocks.push_back(clock);
      forecasts.push_back(forecast_a);
      states.push_back(weather_a);
    }
  }
  detail::SimState sim_b;
  sim_b.dynamics = dynamics;
  Forecast forecast_b;
  env::WeatherState weather_b;
  std::uint64_t epochs_seen = 0;
  for (std::size_t k = 0; k < clocks.size(); ++k) {
    SimulateWeather(climate, seed, clocks[k], sim_b, forecast_b, weather_b);
    const Forecast& a = forecasts[k];
    ASSERT_EQ(forecast_b.epoch, a.epoch) << k;
    ASSERT_EQ(forecast_b.epoch_start_s, a.epoch_start_s);
    ASSERT_EQ(forecast_b.epoch_end_s, a.epoch_end_s);
    ASSERT_EQ(forecast_b.regime, a.regime);
    ASSERT_EQ(forecast_b.next_regime, a.next_regime);
    ASSERT_EQ(forecast_b.blend, a.blend);
    const env::WeatherState& w = states[k];
    ASSERT_EQ(weather_b.coverage, w.coverage);
    ASSERT_EQ(weather_b.cloud_type, w.cloud_type);
    ASSERT_EQ(weather_b.precipitation_rate, w.precipitation_rate);
    ASSERT_EQ(weather_b.haze, w.haze);
    ASSERT_EQ(weather_b.fog_density, w.fog_density);
    ASSERT_EQ(weather_b.storm, w.storm);
    ASSERT_EQ(weather_b.temperature_c, w.temperature_c);
    ASSERT_EQ(weather_b.wind_mps, w.wind_mps);
    epochs_seen = a.epoch;
  }
  // The runs cross many epochs: 10,000 ticks are about 156 game hours.
  EXPECT_GT(epochs_seen - forecasts.front().epoch, 20u);
}

TEST(AdvanceRegimes, SuccessorCountsFollowTheOdds) {
  const Climate climate = CompileClimate();
  Forecast f;
  std::uint64_t counts[kMaxRegimes][kMaxRegimes] = {};
  AdvanceRegimes(climate, WeatherSeed({7, 0}), 0.0, f);
  for (int step = 0; step < 60000; ++step) {
    const std::uint8_t from = f.regime;
    AdvanceRegimes(climate, WeatherSeed({7, 0}), f.epoch_end_s, f);
    ++counts[from][f.regime];
  }
  const std::uint32_t n = climate.regime_count;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint64_t total = 0, weight = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      total += counts[i][j];
      weight += climate.transitions[i * kMaxRegimes + j];
    }
    ASSERT_GT(total, 200u) << i;
    double chi = 0;
    int cells = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      const double odds = climate.transitions[i * kMaxRegimes + j];
      if (odds == 0) {
        EXPECT_EQ(counts[i][j], 0u) << i << " -> " << j << " is not listed";
        continue;
      }
      const double expected = static_cast<double>(total) * odds / static_cast<double>(weight);
      chi += (counts[i][j] - expected) * (counts[i][j] - expected) / expected;
      ++cells;
    }
    // 0.1% critical values of chi-square for 3 to 5 degrees of freedom.
    const double critical[] = {0, 10.83, 13.82, 16.27, 18.47, 20.52};
    EXPECT_LT(chi, critical[cells - 1]) << "row " << i;
  }
}

TEST(ComposeWeather, FollowsTheRegimesTheSeasonAndTheHour) {
  const Climate climate = CompileClimate();
  const detail::Dynamics d = BuiltInDynamics();
  Forecast f;
  f.regime = 3;       // rain
  f.next_regime = 4;  // storm
  env::WorldClock clock;
  env::WeatherState current;
  current.wetness = 0.4f;
  current.snow_cover = 0.2f;
  f.blend = 0.49f;
  env::WeatherState s = ComposeWeather(climate, 1, f, clock, clock.ut_days * 86400.0, current, d);
  EXPECT_EQ(s.cloud_type, climate.cloud_type[3]);
  EXPECT_EQ(s.wetness, 0.4f);
  EXPECT_EQ(s.snow_cover, 0.2f);
  EXPECT_EQ(s.wind_mps.y, 0.0f);
  f.blend = 0.5f;
  s = ComposeWeather(climate, 1, f, clock, clock.ut_days * 86400.0, current, d);
  EXPECT_EQ(s.cloud_type, climate.cloud_type[4]);
  EXPECT_EQ(s.coverage, (climate.coverage[4] - climate.coverage[3]) * 0.5f + climate.coverage[3]);

  // A rate just below the minimum is none.
  Climate drizzle = climate;
  drizzle.precipitation_rate[3] = drizzle.precipitation_rate[4] = d.precipitation_min * 0.999f;
  EXPECT_EQ(ComposeWeather(drizzle, 1, f, clock, 0.0, current, d).precipitation_rate, 0.0f);

  // Frozen at exactly 0 degrees, rain at exactly the sleet limit.
  Climate cold = climate;
  cold.mean_temperature_c = 0.0f;
  cold.seasonal_amplitude_c = cold.diurnal_amplitude_c = 0.0f;
  for (float& o : cold.temperature_offset_c) o = 0.0f;
  EXPECT_EQ(ComposeWeather(cold, 1, f, clock, 0.0, current, d).temperature_c, 0.0f);
  EXPECT_EQ(ComposeWeather(cold, 1, f, clock, 0.0, current, d).precipitation_frozen, 1.0f);
  cold.mean_temperature_c = d.sleet_below_c;
  EXPECT_EQ(ComposeWeather(cold, 1, f, clock, 0.0, current, d).precipitation_frozen, 0.0f);
  cold.mean_temperature_c = 1.0f;
  EXPECT_EQ(ComposeWeather(cold, 1, f, clock, 0.0, current, d).precipitation_frozen, 0.5f);

  // Seasons: none at the equator, inverted in the south.
  Climate seasons = cold;
  seasons.mean_temperature_c = 10.0f;
  seasons.seasonal_amplitude_c = 9.0f;
  clock.latitude_deg = 0.0f;
  EXPECT_EQ(ComposeWeather(seasons, 1, f, clock, 0.0, current, d).temperature_c, 10.0f);
  clock.latitude_deg = 45.0f;
  const float north = ComposeWeather(seasons, 1, f, clock, 0.0, current, d).temperature_c;
  clock.latitude_deg = -45.0f;
  const float south = ComposeWeather(seasons, 1, f, clock, 0.0, current, d).temperature_c;
  EXPECT_GT(north, 10.0f);  // June
  EXPECT_NEAR(north - 10.0f, 10.0f - south, 1e-5f);
}

TEST(StepWetnessAndSnow, IntegratesInStepsOfTenMinutesUpToTwoDays) {
  const detail::Dynamics d = BuiltInDynamics();
  env::WeatherState rainy;
  rainy.precipitation_rate = 0.5f;
  rainy.temperature_c = 8.0f;
  rainy.wetness = 0.1f;
  for (const double dt : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
    env::WeatherState s = rainy;
    StepWetnessAndSnow(s, dt, d);
    EXPECT_EQ(s.wetness, 0.1f) << dt;
  }
  env::WeatherState once = rainy;
  StepWetnessAndSnow(once, 1500.0, d);
  env::WeatherState stepped = rainy;
  StepWetnessAndSnow(stepped, 600.0, d);
  StepWetnessAndSnow(stepped, 600.0, d);
  StepWetnessAndSnow(stepped, 300.0, d);
  EXPECT_EQ(once.wetness, stepped.wetness);
  EXPECT_GT(once.wetness, 0.1f);

  env::WeatherState dry;
  dry.wetness = 0.9f;
  dry.temperature_c = 20.0f;
  env::WeatherState three_days = dry, two_days = dry;
  StepWetnessAndSnow(three_days, 3 * 86400.0, d);
  StepWetnessAndSnow(two_days, 2 * 86400.0, d);
  EXPECT_EQ(three_days.wetness, two_days.wetness);
  EXPECT_LT(two_days.wetness, 0.01f);
}

TEST(StepWetnessAndSnow, SnowMeltsAtFiveTwelfthsAnHourAtFiveDegrees) {
  const detail::Dynamics d = BuiltInDynamics();
  env::WeatherState s;
  s.snow_cover = 1.0f;
  s.temperature_c = 5.0f;
  s.wetness = 0.0f;
  StepWetnessAndSnow(s, 600.0, d);
  EXPECT_NEAR(s.snow_cover, 1.0f - 5.0f / 12.0f / 6.0f, 1e-6f);
  EXPECT_NEAR(s.wetness, 1.0 - std::exp(-600.0 / 1800.0), 1e-6);
  StepWetnessAndSnow(s, 3000.0, d);
  EXPECT_NEAR(s.snow_cover, 1.0f - 5.0f / 12.0f, 1e-5f);
}

}  // namespace
}  // namespace kemlin::weather
