#include "game/streaming/api/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "game/streaming/internal/quality_generated.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::streaming {
namespace {

TEST(StreamingSettings, BuiltinBufferGivesTheDefaults) {
  ASSERT_EQ(BuiltinSettingsBuffer().size(), 40u);
  const SettingsValues values = ParseSettingsBuffer(BuiltinSettingsBuffer());
  ASSERT_TRUE(values.valid);
  const Config config = DefaultConfig();
  EXPECT_EQ(config.load_radius_chunks, 12);
  EXPECT_EQ(config.unload_radius_chunks, 14);
  EXPECT_EQ(config.max_in_flight, 16u);
  EXPECT_EQ(config.max_commits_per_tick, 4u);
  EXPECT_FALSE(config.synchronous);
}

TEST(StreamingSettings, RefusesBrokenOrInconsistentBuffers) {
  const auto builtin = BuiltinSettingsBuffer();
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
    std::size_t size;
  };
  const Case cases[] = {
      {"wrong identifier", 4, 'X', 40},
      {"root beyond the end", 0, 200, 40},
      {"truncated", 0, 20, 30},
      {"load radius negative", 27, 0xff, 40},  // 12 → high byte set: negative
      {"unload below load", 28, 3, 40},
      {"no chunks per batch", 32, 0, 40},
      {"no commits per run", 36, 0, 40},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(builtin.begin(), builtin.end());
    bytes[c.offset] = c.value;
    bytes.resize(c.size);
    EXPECT_FALSE(ParseSettingsBuffer(bytes).valid) << c.what;
  }
  EXPECT_FALSE(ParseSettingsBuffer({}).valid);
}

TEST(StreamingSettings, TiersSetTheLoadRadiusAndKeepTheGap) {
  struct Case {
    quality::Tier tier;
    std::int32_t load, unload;
  };
  const Case cases[] = {{quality::kLow, 6, 8}, {quality::kMedium, 9, 11}, {quality::kHigh, 12, 14}, {quality::kUltra, 14, 16}};
  for (const Case& c : cases) {
    Config config = DefaultConfig();
    ApplyLoadRadius(config, TierLoadRadius(c.tier));
    EXPECT_EQ(config.load_radius_chunks, c.load) << int(c.tier);
    EXPECT_EQ(config.unload_radius_chunks, c.unload) << int(c.tier);
  }
  Config config = DefaultConfig();
  ApplyLoadRadius(config, TierLoadRadius(quality::kLow));
  ApplyLoadRadius(config, TierLoadRadius(quality::kUltra));
  EXPECT_EQ(config.load_radius_chunks, 14);
  EXPECT_EQ(config.unload_radius_chunks, 16);
}

// Reloads of quality.json, through the apply function the data-file registry calls.
class QualityReload : public ::testing::Test {
 protected:
  const datareload::DataFileRegistration& Entry() {
    auto& registry = datareload::GetQualityFileRegistry();
    for (std::size_t i = 0; i < registry.count; ++i) {
      if (std::string_view(registry.entries[i].json_path) == "game/streaming/internal/quality.json")
        return registry.entries[i];
    }
    ADD_FAILURE() << "quality.json is not registered";
    return registry.entries[0];
  }
  std::string Apply(const std::vector<std::pair<quality::Tier, int>>& rows) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<config::TierSettings>> offsets;
    for (const auto& [tier, load] : rows) {
      offsets.push_back(config::CreateTierSettings(builder, static_cast<quality::config::Tier>(tier), load));
    }
    builder.Finish(config::CreateQuality(builder, builder.CreateVector(offsets)));
    return Entry().apply(world, {reinterpret_cast<const std::byte*>(builder.GetBufferPointer()), builder.GetSize()});
  }
  void TearDown() override {
    EXPECT_EQ(Entry().apply(world, {Entry().data, static_cast<std::size_t>(Entry().data_size)}), "");
  }
  kecs::world world;
};

TEST_F(QualityReload, RowsArePickedByTierAndRadiiClamped) {
  ASSERT_EQ(Apply({{quality::kMedium, 9}, {quality::kUltra, 1000}}), "");
  EXPECT_EQ(TierLoadRadius(quality::kLow), 9);  // the lowest row
  EXPECT_EQ(TierLoadRadius(quality::kHigh), 9);
  EXPECT_EQ(TierLoadRadius(quality::kUltra), kMaxLoadRadiusChunks);
  ASSERT_EQ(Apply({{quality::kLow, 0}, {quality::kHigh, -5}}), "");
  EXPECT_EQ(TierLoadRadius(quality::kLow), 1);
  EXPECT_EQ(TierLoadRadius(quality::kHigh), 1);
}

TEST_F(QualityReload, RefusedFilesKeepTheTable) {
  EXPECT_EQ(Entry().apply(world, {}), "empty file");
  EXPECT_EQ(Apply({}), "no tiers");
  EXPECT_EQ(TierLoadRadius(quality::kMedium), 9);
}

}  // namespace
}  // namespace kemlin::streaming
