// The two data files: built-in contents, the row rule, edited files taken or refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/datareload/tests/apply.h"
#include "engine/surface/internal/data.h"
#include "engine/surface/internal/quality_data_file.h"
#include "engine/surface/internal/surface_rates_data_file.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::surface {
namespace {

constexpr const char* kQuality = "engine/surface/internal/quality.json";
constexpr const char* kRates = "engine/surface/internal/surface_rates.json";

// The quality table sits in the quality registry, which the shared helper does not search.
std::string ApplyQuality(std::span<const std::uint8_t> bytes) {
  const datareload::QualityFileRegistry& registry = datareload::GetQualityFileRegistry();
  for (std::size_t i = 0; i < registry.count; ++i) {
    if (std::strcmp(registry.entries[i].json_path, kQuality) == 0) {
      kecs::world world;
      return registry.entries[i].apply(world, std::as_bytes(bytes));
    }
  }
  ADD_FAILURE() << kQuality << " is not registered";
  return "not registered";
}

std::string Apply(const char* json_path, std::span<const std::uint8_t> bytes) {
  return std::strcmp(json_path, kQuality) == 0 ? ApplyQuality(bytes) : datareload::test::ApplyDataFile(json_path, bytes);
}

std::vector<std::uint8_t> Fade(float dry_s, float trampled_s) {
  ::flatbuffers::FlatBufferBuilder b;
  config::SurfaceFadeBuilder fade(b);
  if (dry_s != 0) fade.add_dry_s(dry_s);
  if (trampled_s != 0) fade.add_trampled_s(trampled_s);
  b.Finish(fade.Finish());
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

struct Row {
  int tier;
  std::optional<std::uint32_t> resolution;
};

std::vector<std::uint8_t> QualityOf(const std::vector<Row>& rows) {
  ::flatbuffers::FlatBufferBuilder b;
  std::vector<::flatbuffers::Offset<config::TierSettings>> list;
  for (const Row& row : rows) {
    config::TierSettingsBuilder r(b);
    r.add_tier(static_cast<quality::config::Tier>(row.tier));
    if (row.resolution) r.add_resolution(*row.resolution);
    list.push_back(r.Finish());
  }
  const auto tiers = b.CreateVector(list);
  b.Finish(config::CreateQuality(b, tiers));
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

TEST(SurfaceData, BuiltInRatesAreTheFadeTimesInverted) {
  const SurfaceRates rates = SurfaceRatesFromFade();
  EXPECT_FLOAT_EQ(rates.wet_per_s, 1.f / 600);
  EXPECT_FLOAT_EQ(rates.snow_per_s, 1.f / 900);
  EXPECT_FLOAT_EQ(rates.burnt_per_s, 1.f / 7200);
  EXPECT_FLOAT_EQ(rates.trampled_per_s, 1.f / 60);
  EXPECT_FLOAT_EQ(rates.soak_drain_mm_per_h, 2);
  EXPECT_FLOAT_EQ(rates.soak_capacity_mm, 20);
  EXPECT_FLOAT_EQ(rates.coat_cover_mm, 0.3f);
}

TEST(SurfaceData, BuiltInQualityRowsPerTier) {
  EXPECT_EQ(ReadSurfaceTierRow(0).resolution, 256u);
  for (std::uint8_t tier : {1, 2, 3}) {
    EXPECT_EQ(ReadSurfaceTierRow(tier).resolution, 512u);
    EXPECT_EQ(ReadSurfaceTierRow(tier).max_uploads, 32u);
  }
}

TEST(SurfaceData, ResolutionIsFlooredToWholeTiles) {
  EXPECT_EQ(SurfaceResolution(1000), 992u);
  EXPECT_EQ(SurfaceResolution(31), 32u);
  EXPECT_EQ(SurfaceResolution(0), 32u);
  EXPECT_EQ(SurfaceResolution(512), 512u);
}

// Edited files change global state: the one test that takes them puts the built-ins back.
TEST(SurfaceData, EditedFilesAreTakenOrRefused) {
  const std::vector<std::uint8_t> none;
  EXPECT_EQ(Apply(kRates, none), "empty file");
  EXPECT_EQ(Apply(kQuality, none), "empty file");
  const std::vector<std::uint8_t> short_buffer(11, 0);
  EXPECT_EQ(Apply(kRates, short_buffer), "not a valid buffer of the schema");
  EXPECT_EQ(Apply(kQuality, short_buffer), "not a valid buffer of the schema");
  std::vector<std::uint8_t> bad_root = Fade(300, 0);
  bad_root[0] = 0xF0;  // root offset beyond the end
  bad_root[1] = 0xFF;
  EXPECT_EQ(Apply(kRates, bad_root), "not a valid buffer of the schema");
  EXPECT_EQ(Apply(kQuality, QualityOf({})), "no tiers");
  EXPECT_FLOAT_EQ(SurfaceRatesFromFade().wet_per_s, 1.f / 600) << "a refused file changes nothing";

  EXPECT_EQ(Apply(kRates, Fade(300, -5)), "");
  const SurfaceRates rates = SurfaceRatesFromFade();
  EXPECT_FLOAT_EQ(rates.wet_per_s, 1.f / 300);
  EXPECT_EQ(rates.trampled_per_s, 0.f);
  EXPECT_EQ(rates.snow_per_s, 0.f);
  EXPECT_EQ(rates.burnt_per_s, 0.f);
  EXPECT_EQ(rates.soak_drain_mm_per_h, 0.f);
  EXPECT_EQ(rates.soak_capacity_mm, 0.f);
  EXPECT_EQ(rates.coat_cover_mm, 0.f);
  EXPECT_EQ(Apply(kRates, Fade(std::nanf(""), 0)), "");
  EXPECT_EQ(SurfaceRatesFromFade().wet_per_s, 0.f);

  EXPECT_EQ(Apply(kQuality, QualityOf({{1, 1000}, {2, std::nullopt}, {3, 31}})), "");
  EXPECT_EQ(ReadSurfaceTierRow(0).resolution, 992u) << "below the lowest row: the lowest row";
  EXPECT_EQ(ReadSurfaceTierRow(1).resolution, 992u);
  EXPECT_EQ(ReadSurfaceTierRow(2).resolution, 512u);
  EXPECT_EQ(ReadSurfaceTierRow(3).resolution, 32u);

  // Back to the built-in contents for any test that runs after this one.
  datareload::test::RestoreBuiltInDataFile(kRates);
  EXPECT_FLOAT_EQ(SurfaceRatesFromFade().wet_per_s, 1.f / 600);
}

}  // namespace
}  // namespace kemlin::surface
