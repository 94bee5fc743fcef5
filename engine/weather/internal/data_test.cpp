// The three data files: the built-in data compiled, edited files accepted and refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "libs/kecs/api/kecs.h"
#include "engine/weather/internal/data.h"

namespace kemlin::weather {
namespace {

std::string Apply(const char* json_path, std::span<const std::uint8_t> bytes) {
  const datareload::DataFileRegistration* entry = datareload::FindDataFile(json_path);
  if (entry == nullptr) {
    for (std::size_t i = 0; i < datareload::GetQualityFileRegistry().count; ++i) {
      if (std::strcmp(datareload::GetQualityFileRegistry().entries[i].json_path, json_path) == 0) {
        entry = &datareload::GetQualityFileRegistry().entries[i];
      }
    }
  }
  if (entry == nullptr) return "not registered";
  kecs::world world;
  return entry->apply(world, std::as_bytes(bytes));
}

struct ClimateSnapshot {
  const void* root;
};

struct RegimeRow {
  std::string name;
  std::vector<std::pair<std::string, std::uint8_t>> next;
  float coverage = 0;
};

std::vector<std::uint8_t> ClimateBuffer(const std::vector<RegimeRow>& rows, const std::string& first) {
  ::flatbuffers::FlatBufferBuilder b;
  std::vector<::flatbuffers::Offset<config::Regime>> regimes;
  for (const RegimeRow& row : rows) {
    std::vector<::flatbuffers::Offset<config::Odds>> odds;
    for (const auto& [to, weight] : row.next) odds.push_back(config::CreateOdds(b, b.CreateString(to), weight));
    const auto name = b.CreateString(row.name);
    const auto next = b.CreateVector(odds);
    config::RegimeBuilder r(b);
    r.add_name(name);
    r.add_next(next);
    r.add_coverage(row.coverage);
    regimes.push_back(r.Finish());
  }
  const auto first_name = b.CreateString(first);
  const auto list = b.CreateVector(regimes);
  config::ClimateBuilder c(b);
  c.add_first(first_name);
  c.add_regimes(list);
  c.add_epoch_min_hours(2.0f);
  b.Finish(c.Finish());
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

TEST(WeatherData, BuiltInClimateCompiles) {
  const Climate c = CompileClimate();
  EXPECT_EQ(c.regime_count, 6);
  EXPECT_EQ(c.first_regime, 1);  // "fair"
  EXPECT_EQ(c.epoch_min_hours, 1.5f);
  EXPECT_EQ(c.prevailing_wind_deg, 250.0f);
  const std::uint8_t storm_row[8] = {5, 25, 30, 35, 5, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&c.transitions[4 * kMaxRegimes], storm_row, 8), 0);
  for (int i = 0; i < 6; ++i) {
    int sum = 0;
    for (int j = 0; j < 8; ++j) sum += c.transitions[i * kMaxRegimes + j];
    EXPECT_EQ(sum, 100) << i;
  }
  EXPECT_EQ(c.cloud_type[4], 5);
  EXPECT_EQ(c.fog_density[5], 0.02f);
  EXPECT_EQ(c.coverage[6], 0.0f);
}

TEST(WeatherData, ClimateEdgeCases) {
  std::vector<RegimeRow> nine;
  for (int i = 0; i < 9; ++i) nine.push_back({"r" + std::to_string(i), {{"r8", 9}, {"r1", 3}}, 0.1f * i});
  std::vector<std::uint8_t> buffer = ClimateBuffer(nine, "r8");
  Climate c = CompileClimate(::flatbuffers::GetRoot<config::Climate>(buffer.data()));
  EXPECT_EQ(c.regime_count, 8);
  EXPECT_EQ(c.first_regime, 0);  // the ninth is not there
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(c.transitions[i * kMaxRegimes + 1], 3) << i;
    EXPECT_EQ(c.transitions[i * kMaxRegimes + 7], 0) << "an odds row to the ninth is ignored";
  }

  // Duplicate names resolve to the first; a later row for one successor replaces an earlier
  // one; an empty next list leaves an all-zero row.
  buffer = ClimateBuffer({{"a", {{"b", 4}, {"b", 6}, {"nobody", 9}}}, {"b", {}}, {"b", {{"a", 1}}}}, "b");
  c = CompileClimate(::flatbuffers::GetRoot<config::Climate>(buffer.data()));
  EXPECT_EQ(c.regime_count, 3);
  EXPECT_EQ(c.first_regime, 1);
  EXPECT_EQ(c.transitions[0 * kMaxRegimes + 1], 6);
  EXPECT_EQ(c.transitions[0 * kMaxRegimes + 2], 0);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(c.transitions[1 * kMaxRegimes + j], 0);
  EXPECT_EQ(c.transitions[2 * kMaxRegimes + 0], 1);
  EXPECT_EQ(c.epoch_min_hours, 2.0f);

  // Accepted by the climate file and made current, then the built-in one put back.
  const ClimateSnapshot before{ClimateData()};
  EXPECT_EQ(Apply("engine/weather/internal/climate.json", buffer), "");
  EXPECT_NE(static_cast<const void*>(ClimateData()), before.root);
  EXPECT_EQ(CompileClimate().regime_count, 3);
  const datareload::DataFileRegistration* entry = datareload::FindDataFile("engine/weather/internal/climate.json");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Apply("engine/weather/internal/climate.json",
                  {reinterpret_cast<const std::uint8_t*>(entry->data), entry->data_size}),
            "");
  EXPECT_EQ(CompileClimate().regime_count, 6);
}

TEST(WeatherData, RefusedFilesKeepTheLastGoodData) {
  const std::uint8_t eleven[11] = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const char* path : {"engine/weather/internal/climate.json", "engine/weather/internal/weather_look.json",
                           "engine/weather/internal/quality.json"}) {
    EXPECT_EQ(Apply(path, {}), "empty file") << path;
    EXPECT_EQ(Apply(path, eleven), "not a valid buffer of the schema") << path;
  }
  ::flatbuffers::FlatBufferBuilder b;
  const auto tiers = b.CreateVector(std::vector<::flatbuffers::Offset<config::TierSettings>>{});
  b.Finish(config::CreateQuality(b, tiers));
  const std::vector<std::uint8_t> empty(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
  EXPECT_EQ(Apply("engine/weather/internal/quality.json", empty), "no tiers");
  EXPECT_EQ(WeatherSettingsForTier(0).wind_resolution, 64u);
}

TEST(WeatherData, QualityRowsPerTier) {
  struct Case {
    std::uint8_t tier;
    std::uint32_t wind, map;
  };
  for (const Case& c : {Case{0, 64, 128}, Case{1, 128, 256}, Case{2, 256, 512}, Case{3, 256, 512}, Case{7, 256, 512}}) {
    const WeatherSettings s = WeatherSettingsForTier(c.tier);
    EXPECT_EQ(s.wind_resolution, c.wind) << int{c.tier};
    EXPECT_EQ(s.weather_map_resolution, c.map);
    EXPECT_EQ(s.wind_extent_m, 512.0f);
    EXPECT_EQ(s.weather_map_extent_m, 40000.0f);
  }
}

std::vector<std::uint8_t> LookBuffer(double wet_minutes, double dry_hours, float cloud_damping) {
  ::flatbuffers::FlatBufferBuilder b;
  const auto flow = config::CreateFlow(b, 30, 900, 3);
  config::DynamicsBuilder d(b);
  d.add_seasonal_full_latitude_deg(30);
  d.add_wind_veer_hours(6);
  d.add_wind_breath_minutes(40);
  d.add_wet_minutes(wet_minutes);
  d.add_dry_hours(dry_hours);
  d.add_snow_cover_hours(2);
  d.add_melt_degree_hours(12);
  d.add_rain_melt_hours(1);
  d.add_melt_wet_minutes(30);
  d.add_cloud_damping(cloud_damping);
  const auto dynamics = d.Finish();
  config::WeatherLookBuilder look(b);
  look.add_turbulence_m(55);
  look.add_rain_cover_gain(4);
  look.add_flow(flow);
  look.add_dynamics(dynamics);
  b.Finish(look.Finish());
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// A zero or unreadable rate would put NaN into the saved weather: such files are refused.
TEST(WeatherData, LookRefusesDynamicsThatWouldMakeNaN) {
  const char* path = "engine/weather/internal/weather_look.json";
  const config::WeatherLook* before = WeatherLookData();
  EXPECT_EQ(Apply(path, LookBuffer(0.0, 1.0, 0.5f)), "dynamics.wet_minutes must not be 0");
  EXPECT_EQ(Apply(path, LookBuffer(10.0, std::numeric_limits<double>::infinity(), 0.5f)),
            "dynamics.dry_hours is not a finite number");
  EXPECT_EQ(Apply(path, LookBuffer(10.0, 1.0, std::numeric_limits<float>::quiet_NaN())),
            "dynamics.cloud_damping is not a finite number");
  EXPECT_EQ(WeatherLookData(), before);

  EXPECT_EQ(Apply(path, LookBuffer(12.0, 2.0, 0.5f)), "");
  EXPECT_EQ(CompileDynamics().wet_minutes, 12.0);
  const detail::FlowLook flow = CompileFieldLook();
  EXPECT_EQ(flow.wind_cycle_s, 30.0);
  EXPECT_EQ(flow.cloud_wind_scale, 3.0f);
  EXPECT_EQ(flow.look.turbulence_m, 55.0f);
  EXPECT_EQ(flow.look.meander_m, 0.0f);
  EXPECT_EQ(flow.look.rain_cover_gain, 4.0f);
  const datareload::DataFileRegistration* entry = datareload::FindDataFile(path);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Apply(path, {reinterpret_cast<const std::uint8_t*>(entry->data), entry->data_size}), "");
  EXPECT_EQ(CompileDynamics().wet_minutes, 10.0);
  EXPECT_EQ(CompileFieldLook().look.turbulence_m, 80.0f);
  EXPECT_EQ(CompileFieldLook().cloud_cycle_s, 600.0);
}

}  // namespace
}  // namespace kemlin::weather
