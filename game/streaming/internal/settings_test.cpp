#include "game/streaming/api/settings.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace kemlin::streaming
