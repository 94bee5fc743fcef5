// The fallback sky and the clock arithmetic on plain values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <string>

#include "engine/env/api/env.h"

namespace kemlin::env {
namespace {

TEST(LocalSolarHours, WrapsIntoOneDay) {
  struct Case {
    double ut_days;
    float longitude_deg;
    float hours;
  };
  const Case cases[] = {
      {9667.916666666666, 0.0f, 10.0f},  // 10:00 UT at Greenwich
      {9667.916666666666, 180.0f, 22.0f},
      {9667.916666666666, -180.0f, 22.0f},
      {0.0, 0.0f, 12.0f},      // J2000.0 is noon UT
      {-0.75, 0.0f, 18.0f},    // a negative sum wraps into [0, 24)
      {0.25, 90.0f, 0.0f},     // 18:00 UT six hours east is midnight
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(LocalSolarHours(c.ut_days, c.longitude_deg), c.hours, 2e-5f) << c.ut_days << " " << c.longitude_deg;
    const float h = LocalSolarHours(c.ut_days, c.longitude_deg);
    EXPECT_GE(h, 0.0f);
    EXPECT_LE(h, 24.0f);
  }
  EXPECT_EQ(LocalSolarHours(9667.916666666666, 0.0f), 10.0f);
}

TEST(CelestialFromClock, NightFollowsTheSunsElevation) {
  struct Case {
    float elevation_deg;
    float night;
  };
  const Case cases[] = {{-6.0f, 0.5f}, {0.0f, 0.0f}, {10.0f, 0.0f}, {-12.0f, 1.0f}, {-40.0f, 1.0f}, {-3.0f, 0.15625f}};
  for (const Case& c : cases) EXPECT_NEAR(NightFromElevation(c.elevation_deg), c.night, 1e-6f) << c.elevation_deg;
}

TEST(CelestialFromClock, PoleAxisAndMoonOppositeTheSun) {
  WorldClock clock;
  clock.latitude_deg = 90.0f;
  CelestialState pole = CelestialFromClock(clock);
  EXPECT_NEAR(pole.equatorial_z[0], 0.0f, 1e-7f);
  EXPECT_NEAR(pole.equatorial_z[1], 1.0f, 1e-7f);
  EXPECT_NEAR(pole.equatorial_z[2], 0.0f, 1e-7f);
  clock.latitude_deg = 0.0f;
  CelestialState equator = CelestialFromClock(clock);
  EXPECT_EQ(equator.equatorial_z[0], 0.0f);
  EXPECT_NEAR(equator.equatorial_z[1], 0.0f, 1e-7f);
  EXPECT_EQ(equator.equatorial_z[2], -1.0f);  // north on the horizon

  for (double d : {0.0, 1234.5678, 9667.916666666666, 35000.1}) {
    clock.ut_days = d;
    clock.latitude_deg = 51.5f;
    const CelestialState s = CelestialFromClock(clock);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.moon_dir[k], -s.sun_dir[k]);
    const double len = std::sqrt(double{s.sun_dir[0]} * s.sun_dir[0] + double{s.sun_dir[1]} * s.sun_dir[1] +
                                 double{s.sun_dir[2]} * s.sun_dir[2]);
    EXPECT_NEAR(len, 1.0, 1e-6);
    EXPECT_EQ(s.moon_illuminance[0], 0.3f);
    EXPECT_EQ(s.moon_phase, 0.5f);
    EXPECT_EQ(s.moon_lit_fraction, 1.0f);
    // Members the fallback does not compute keep their defaults.
    const CelestialState defaults;
    EXPECT_EQ(s.sun_illuminance[0], defaults.sun_illuminance[0]);
    EXPECT_EQ(s.units_per_lux, defaults.units_per_lux);
    EXPECT_EQ(s.night_sky_illuminance, defaults.night_sky_illuminance);
  }
}

TEST(CelestialFromClock, SunIsUpAtNoonAndDownAtMidnightInSummer) {
  WorldClock clock;  // 21 June, latitude 45
  clock.ut_days = 9668.0;  // local noon at Greenwich
  const CelestialState noon = CelestialFromClock(clock);
  // Noon elevation in late June at 45 N is about 68.4 degrees, due south.
  EXPECT_NEAR(std::asin(noon.sun_dir[1]) * 180.0 / 3.141592653589793, 68.4, 0.2);
  EXPECT_GT(noon.sun_dir[2], 0.0f);
  EXPECT_EQ(noon.night, 0.0f);
  clock.ut_days = 9668.5;
  const CelestialState midnight = CelestialFromClock(clock);
  EXPECT_LT(midnight.sun_dir[1], 0.0f);
  EXPECT_GT(midnight.night, 0.5f);
}

TEST(AdvanceClock, OneSecondOfTicksAtScale24AddsOneDayIn3600) {
  WorldClock clock;
  const double start = clock.ut_days;
  for (int i = 0; i < 64; ++i) clock = AdvanceClock(clock, 1.0f / 64.0f);
  EXPECT_NEAR(clock.ut_days - start, 24.0 / 86400.0, 1e-11);

  WorldClock paused;
  paused.paused = true;
  EXPECT_EQ(AdvanceClock(paused, 1.0f / 64.0f).ut_days, paused.ut_days);
  WorldClock still;
  still.time_scale = 0.0f;
  EXPECT_EQ(AdvanceClock(still, 1.0f / 64.0f).ut_days, still.ut_days);
  WorldClock backwards;
  backwards.time_scale = -24.0f;
  EXPECT_LT(AdvanceClock(backwards, 1.0f / 64.0f).ut_days, backwards.ut_days);
}

TEST(AtmosphereFromHaze, HazeThickensTheMieScattering) {
  struct Case {
    float haze;
    float mie;
  };
  const Case cases[] = {{0.5f, 0.203996f}, {2.0f, 0.403996f}, {-1.0f, 0.003996f}, {0.0f, 0.003996f},
                        {NAN, 0.003996f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(AtmosphereFromHaze(c.haze, 0.4f).mie_scattering, c.mie) << c.haze;
  const AtmosphereParams defaults;
  const AtmosphereParams clear = AtmosphereFromHaze(0.0f, 0.4f);
  EXPECT_EQ(std::memcmp(&clear, &defaults, sizeof clear), 0);
  EXPECT_EQ(AtmosphereFromHaze(1.0f, 0.0f).mie_scattering, 0.003996f);
}

#ifdef KEMLIN_SUN_EPHEM
// The fallback's low-precision sun against PyEphem's full theory, over the century.
TEST(CelestialFromClock, SunDirectionMatchesPyEphem) {
  const std::string command = std::string("'") + KEMLIN_PYTHON3 + "' '" + KEMLIN_SUN_EPHEM + "' 500";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);
  std::istringstream lines(text);
  int count = 0;
  double worst = 0;
  double d, lat, lon, east, up, south;
  while (lines >> d >> lat >> lon >> east >> up >> south) {
    WorldClock clock;
    clock.ut_days = d;
    clock.latitude_deg = static_cast<float>(lat);
    clock.longitude_deg = static_cast<float>(lon);
    const CelestialState s = CelestialFromClock(clock);
    const double dot = s.sun_dir[0] * east + s.sun_dir[1] * up + s.sun_dir[2] * south;
    const double angle = std::acos(std::min(1.0, dot)) * 180.0 / 3.141592653589793;
    worst = std::max(worst, angle);
    EXPECT_LT(angle, 0.02) << "ut_days " << d << " latitude " << lat << " longitude " << lon;
    ++count;
  }
  EXPECT_EQ(count, 500);
  RecordProperty("worst_deg", std::to_string(worst));
}
#endif

}  // namespace
}  // namespace kemlin::env
