// Field placement, the drifting layers, the texel formulas and the exported kernels
// (linked and dlopened).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/weather/api/field_kernels.h"
#include "engine/weather/api/weather.h"
#include "engine/weather/internal/data.h"

namespace kemlin::weather {
namespace {

FieldParams BuiltInBlock(std::uint32_t resolution) {
  env::WeatherState weather;
  weather.wind_mps = {6.0f, 0.0f, -2.0f};
  weather.gustiness = 0.4f;
  weather.coverage = 0.6f;
  weather.precipitation_rate = 0.5f;
  weather.storm = 0.5f;
  weather.wetness = 0.3f;
  const Placement placement = PlaceField(120.0, -40.0, resolution, 512.0f);
  return WindConstants(weather, 99, 1234.5, placement, CompileFieldLook());
}

TEST(SimplexNoise2, ALatticePointGivesTheMiddleOfTheRange) {
  const knoise::shader::SimplexParams settings{1.0f, 0, -1.0f, 2.0f};
  for (const int seed : {0, 7, -3}) {
    const float v = knoise::shader::SimplexNoise2(settings, seed, 0.0f, 0.0f);
    EXPECT_NE(v, 0.0f);
    EXPECT_NEAR(v, -5.96e-8f, 1e-10f) << seed;
  }
}

TEST(PlaceField, SnapsTheSquareAroundTheViewerToWholeTexels) {
  const Placement p = PlaceField(1000.3, -20.7, 128, 512.0f);
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.origin_m[0], 744.0);
  EXPECT_EQ(p.origin_m[1], 0.0);
  EXPECT_EQ(p.origin_m[2], -280.0);
  const Placement moved = PlaceField(1000.3 + 3.5, -20.7 + 0.5, 128, 512.0f);
  EXPECT_EQ(moved.origin_m[0], 744.0);
  EXPECT_EQ(moved.origin_m[2], -280.0);
  for (const Placement none : {PlaceField(5, 5, 0, 512.0f), PlaceField(5, 5, 64, 0.0f), PlaceField(5, 5, 64, -1.0f)}) {
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.origin_m[0], 0.0);
  }
}

TEST(ReseedLayers, StacksCrossFadeWithoutJumps) {
  FieldParams p{};
  ReseedLayers(p, 5, 1, 0.0, 20.0, 2.0, -1.0);
  EXPECT_EQ(p.weightA, 0.0f);
  EXPECT_EQ(p.advAX, 0.0f);
  EXPECT_EQ(p.advAZ, 0.0f);
  EXPECT_EQ(p.advBX, 20.0f);
  EXPECT_EQ(p.advBZ, -10.0f);
  FieldParams negative{};
  ReseedLayers(negative, 5, 1, -30.0, 20.0, 2.0, -1.0);
  EXPECT_EQ(std::memcmp(&negative, &p, sizeof p), 0);

  FieldParams before{}, after{};
  ReseedLayers(before, 5, 1, 40.0 - 1e-6, 20.0, 2.0, -1.0);
  ReseedLayers(after, 5, 1, 40.0 + 1e-6, 20.0, 2.0, -1.0);
  EXPECT_NE(before.seedA, after.seedA);
  EXPECT_EQ(before.seedB, after.seedB);
  EXPECT_NEAR(before.weightA, 0.0f, 1e-6f);
  EXPECT_NEAR(after.weightA, 0.0f, 1e-6f);
  ReseedLayers(before, 5, 1, 50.0 - 1e-6, 20.0, 2.0, -1.0);
  ReseedLayers(after, 5, 1, 50.0 + 1e-6, 20.0, 2.0, -1.0);
  EXPECT_EQ(before.seedA, after.seedA);
  EXPECT_NE(before.seedB, after.seedB);
  EXPECT_NEAR(after.weightA, 1.0f, 1e-6f);
}

TEST(LayeredNoise, WeightSelectsTheStacks) {
  FieldParams p = BuiltInBlock(16);
  p.advAX = 3.0f;
  p.advBZ = -7.0f;
  const knoise::shader::SimplexParams s{1.0f / 80.0f, 0, -1.0f, 2.0f};
  float a = 0.0f, b = 0.0f, w = 1.0f, scale = 1.0f;
  for (int i = 0; i < 3; ++i) {
    a = a + w * knoise::shader::SimplexNoise2(s, static_cast<int>(p.seedA + i), (10.0f - p.advAX) * scale, (20.0f - p.advAZ) * scale);
    b = b + w * knoise::shader::SimplexNoise2(s, static_cast<int>(p.seedB + i), (10.0f - p.advBX) * scale, (20.0f - p.advBZ) * scale);
    w *= 0.5f;
    scale *= 2.0f;
  }
  p.weightA = 1.0f;
  EXPECT_EQ(shader::LayeredNoise(p, 10.0f, 20.0f, 80.0f, 3, 0), a);
  p.weightA = 0.0f;
  EXPECT_EQ(shader::LayeredNoise(p, 10.0f, 20.0f, 80.0f, 3, 0), b);
  p.weightA = 0.5f;
  EXPECT_NEAR(shader::LayeredNoise(p, 10.0f, 20.0f, 80.0f, 3, 0), (a + b) * 0.5f * std::sqrt(2.0f), 1e-6f);
}

TEST(FieldTexels, WeatherShapesTheChannels) {
  FieldParams p = BuiltInBlock(32);
  p.gustiness = 0.0f;
  p.storm = 0.0f;
  p.precipitation = 0.0f;
  const float speed = std::hypot(p.windX, p.windZ);
  for (std::uint32_t y = 0; y < 32; y += 7) {
    for (std::uint32_t x = 0; x < 32; x += 5) {
      const shader::vec4 wind = shader::WindTexel(p, x, y);
      EXPECT_EQ(wind.z, 0.0f);  // no gusts
      EXPECT_NEAR(std::hypot(wind.x, wind.y), speed, 1e-4f);  // only turned
      const shader::vec4 map = shader::MapTexel(p, x, y);
      EXPECT_EQ(map.z, 0.0f);  // no rain
      EXPECT_EQ(map.w, p.wetness);
      EXPECT_GE(map.x, 0.0f);
      EXPECT_LE(map.x, 1.0f);
    }
  }
}

TEST(FieldConstants, CloudTypeValuesAndRegimeSlots) {
  env::WeatherState weather;
  const detail::FlowLook flow = CompileFieldLook();
  const Placement placement = PlaceField(0, 0, 8, 64.0f);
  struct Case {
    std::uint8_t type;
    float value;
  };
  const Case cases[] = {{0, 0.5f}, {1, 0.5f}, {2, 0.0f}, {3, 0.25f}, {4, 0.5f}, {5, 1.0f}, {9, 0.5f}};
  for (const Case& c : cases) {
    weather.cloud_type = c.type;
    EXPECT_EQ(WindConstants(weather, 1, 0.0, placement, flow).cloudType, c.value) << int{c.type};
  }
  Climate climate = CompileClimate();
  Forecast forecast;
  forecast.regime = 9;       // beyond the table: regime 0 ("clear", cirrus: 0.5)
  forecast.next_regime = 4;  // "storm", cumulonimbus: 1
  forecast.blend = 0.25f;
  EXPECT_EQ(MapConstants(weather, climate, forecast, 1, 0.0, placement, flow).cloudType, 0.5f + 0.25f * 0.5f);
  const FieldParams none = MapConstants(weather, climate, forecast, 1, 0.0, PlaceField(0, 0, 0, 64.0f), flow);
  EXPECT_EQ(none.texelM, 1.0f);
  EXPECT_EQ(none.resolution, 0u);
}

using Grid = void (*)(const KernelRange*, const FieldKernelParams*);
using Group = void (*)(const KernelIds*, const FieldKernelParams*);
using Thread = void (*)(const KernelThreadInput*, const FieldKernelParams*);

std::vector<float> RunGrid(Grid grid, const FieldParams& p) {
  const std::uint32_t n = p.resolution * p.resolution;
  std::vector<float> out(std::size_t{n} * 4 + 4, -7.0f);  // one texel past the end
  const FieldKernelParams kp{&p, out.data()};
  const KernelRange range{{0, 0, 0}, {(n + 63) / 64, 1, 1}};
  grid(&range, &kp);
  return out;
}

TEST(FieldKernels, ExportsAndTheSharedLibraryWriteTheSameTexels) {
  void* library = dlopen(KEMLIN_KERNELS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto wind = reinterpret_cast<Grid>(dlsym(library, "weather_wind_grid"));
  const auto map = reinterpret_cast<Grid>(dlsym(library, "weather_map_grid"));
  const auto wind_group = reinterpret_cast<Group>(dlsym(library, "weather_wind_grid_Group"));
  const auto map_thread = reinterpret_cast<Thread>(dlsym(library, "weather_map_grid_Thread"));
  ASSERT_NE(wind, nullptr);
  ASSERT_NE(map, nullptr);
  ASSERT_NE(wind_group, nullptr);
  ASSERT_NE(map_thread, nullptr);

  const FieldParams p = BuiltInBlock(21);  // 441 texels: the last group is partly outside
  const std::vector<float> ours_wind = RunGrid(&weather_wind_grid, p);
  const std::vector<float> ours_map = RunGrid(&weather_map_grid, p);
  const std::vector<float> theirs_wind = RunGrid(wind, p);
  const std::vector<float> theirs_map = RunGrid(map, p);
  EXPECT_EQ(std::memcmp(ours_wind.data(), theirs_wind.data(), ours_wind.size() * 4), 0);
  EXPECT_EQ(std::memcmp(ours_map.data(), theirs_map.data(), ours_map.size() * 4), 0);
  EXPECT_EQ(ours_wind[441 * 4], -7.0f);  // nothing past resolution²

  // Texel 100 through the group and thread entries, and directly.
  std::vector<float> one(441 * 4, 0.0f);
  const FieldKernelParams kp{&p, one.data()};
  const KernelIds group{1, 0, 0};
  wind_group(&group, &kp);
  const shader::vec4 w = shader::WindTexel(p, 100 % 21, 100 / 21);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(one[100 * 4]), std::bit_cast<std::uint32_t>(w.x));
  EXPECT_EQ(std::memcmp(&one[64 * 4], &ours_wind[64 * 4], 64 * 16), 0);
  const KernelThreadInput thread{{1, 0, 0}, {36, 0, 0}};
  map_thread(&thread, &kp);
  EXPECT_EQ(std::memcmp(&one[100 * 4], &ours_map[100 * 4], 16), 0);
  dlclose(library);

  FieldParams empty = p;
  empty.resolution = 0;
  float untouched[4] = {1, 2, 3, 4};
  const FieldKernelParams nothing{&empty, untouched};
  const KernelIds zero{0, 0, 0};
  weather_map_grid_Group(&zero, &nothing);
  EXPECT_EQ(untouched[0], 1.0f);
}

}  // namespace
}  // namespace kemlin::weather
