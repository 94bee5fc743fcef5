#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/quality/api/tier.h"
#include "game/terrain/sky_light/api/sky_light.h"
#include "game/terrain/sky_light/internal/quality_data_file.h"
#include "game/terrain/sky_light/internal/quality_embedded.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::sky_light {
namespace {

constexpr float kDegree = 0.017453292f;

std::string ApplyQuality(std::span<const std::byte> bytes) {
  const datareload::QualityFileRegistry& registry = datareload::GetQualityFileRegistry();
  for (std::size_t i = 0; i < registry.count; ++i) {
    if (std::strcmp(registry.entries[i].json_path, "game/terrain/sky_light/internal/quality.json") == 0) {
      kecs::world world;
      return registry.entries[i].apply(world, bytes);
    }
  }
  ADD_FAILURE() << "the quality file is not registered";
  return "not registered";
}

struct Row {
  quality::Tier tier;
  std::uint32_t tiles;
  float softness_deg;
  float strength;
};

std::vector<std::uint8_t> QualityOf(const std::vector<Row>& rows) {
  ::flatbuffers::FlatBufferBuilder b;
  std::vector<::flatbuffers::Offset<config::TierSettings>> offsets;
  for (const Row& row : rows) {
    config::TierSettingsBuilder r(b);
    r.add_tier(static_cast<quality::config::Tier>(row.tier));
    r.add_sky_tiles_per_frame(row.tiles);
    r.add_sun_horizon_softness_deg(row.softness_deg);
    r.add_sun_horizon_strength(row.strength);
    offsets.push_back(r.Finish());
  }
  const auto list = b.CreateVector(offsets);
  b.Finish(config::CreateQuality(b, list));
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

std::span<const std::byte> Bytes(const std::vector<std::uint8_t>& v) { return std::as_bytes(std::span(v)); }

TEST(SkyQuality, BuiltInRowsPerTier) {
  const std::uint32_t tiles[] = {64, 128, 256, 512};
  for (quality::Tier tier : {quality::kLow, quality::kMedium, quality::kHigh, quality::kUltra}) {
    const SkyQuality q = ReadSkyQuality(tier);
    EXPECT_EQ(q.tiles_per_frame, tiles[tier]);
    EXPECT_FLOAT_EQ(q.horizon_softness, 3.0f * kDegree);
    EXPECT_EQ(q.horizon_strength, 1.0f);
  }
}

// The one test that edits the process's table puts the built-in back.
TEST(SkyQuality, EditedTablesAreTakenOrRefused) {
  EXPECT_EQ(ApplyQuality({}), "empty file");
  EXPECT_EQ(ApplyQuality(Bytes(std::vector<std::uint8_t>(11, 0))), "not a valid buffer of the schema");
  std::vector<std::uint8_t> bad_root = QualityOf({{quality::kLow, 1, 3, 1}});
  bad_root[0] = 0xF0;
  bad_root[1] = 0xFF;
  EXPECT_EQ(ApplyQuality(Bytes(bad_root)), "not a valid buffer of the schema");
  EXPECT_EQ(ApplyQuality(Bytes(QualityOf({}))), "no tiers");
  EXPECT_EQ(ReadSkyQuality(quality::kLow).tiles_per_frame, 64u) << "a refused table changes nothing";

  EXPECT_EQ(ApplyQuality(Bytes(QualityOf({{quality::kMedium, 7, 0.0f, 2.0f}, {quality::kHigh, 9, 5.0f, -1.0f}}))), "");
  EXPECT_EQ(ReadSkyQuality(quality::kLow), (SkyQuality{7, 0.1f * kDegree, 1.0f}));  // lowest row
  EXPECT_EQ(ReadSkyQuality(quality::kUltra), (SkyQuality{9, 5.0f * kDegree, 0.0f}));

  EXPECT_EQ(ApplyQuality(detail::quality_data_default()), "");
  EXPECT_EQ(ReadSkyQuality(quality::kLow).tiles_per_frame, 64u);
}

}  // namespace
}  // namespace kemlin::terrain::sky_light
