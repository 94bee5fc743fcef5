#include "engine/quality/internal/tier_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/text/api/text_file.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::quality {
namespace {

namespace fs = std::filesystem;

TEST(TierMemoryTest, ParsesTheLastLinesOfEachKind) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<RememberedTier> expected;
  };
  const Case cases[] = {
      {"LF", "gpu=RTX\ntier=high\n", RememberedTier{"RTX", kHigh}},
      {"CR LF", "gpu=RTX\r\ntier=high\r\n", RememberedTier{"RTX", kHigh}},
      {"no final line feed", "gpu=RTX\ntier=medium", RememberedTier{"RTX", kMedium}},
      {"the last tier line wins", "gpu=a\ntier=high\ntier=low\n", RememberedTier{"a", kLow}},
      {"the last gpu line wins", "gpu=a\ngpu=b\ntier=low\n", RememberedTier{"b", kLow}},
      {"a capital letter is no tier", "gpu=a\ntier=Ultra\n", std::nullopt},
      {"a bad last tier line unsets an earlier one", "gpu=a\ntier=high\ntier=Ultra\n", std::nullopt},
      {"an empty name is a name", "gpu=\ntier=low\n", RememberedTier{"", kLow}},
      {"no gpu line", "tier=low\n", std::nullopt},
      {"no tier line", "gpu=a\n", std::nullopt},
      {"other lines ignored", "# note\ngpu=a\nx=1\n\ntier=ultra\n", RememberedTier{"a", kUltra}},
      {"only one carriage return dropped", "gpu=a\r\r\ntier=low\r\n", RememberedTier{"a\r", kLow}},
      {"a tier with a blank", "gpu=a\ntier=low \n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTierMemory(c.text), c.expected) << c.name;
}

class TierMemoryFileTest : public ::testing::Test {
 protected:
  testkit::TempFolder temp_{"kemlin-tier-memory-"};
  const fs::path dir_ = temp_.path() / "not-yet";  // made by the code under test
};

TEST_F(TierMemoryFileTest, SavesThroughATemporarySiblingAndReadsBack) {
  Learning learning;
  learning.path = (dir_ / "KemlinData" / "quality.txt").string();
  ASSERT_TRUE(SaveTierMemory(learning, "Radeon RX 6600", kHigh)) << "the folder is made";
  EXPECT_EQ(text::ReadTextFile(learning.path), "gpu=Radeon RX 6600\ntier=high\n");
  EXPECT_FALSE(fs::exists(learning.path + ".tmp"));
  EXPECT_EQ(ReadTierMemory(learning.path), (RememberedTier{"Radeon RX 6600", kHigh}));

  EXPECT_FALSE(SaveTierMemory(learning, "two\nlines", kLow)) << "a name with a line feed is never saved";
  EXPECT_EQ(ReadTierMemory(learning.path), (RememberedTier{"Radeon RX 6600", kHigh})) << "the file stays";
  EXPECT_FALSE(SaveTierMemory(Learning{}, "gpu", kLow)) << "memory off";
}

TEST_F(TierMemoryFileTest, MissingFilesAndPathsGiveNothing) {
  EXPECT_EQ(ReadTierMemory(""), std::nullopt);
  EXPECT_EQ(ReadTierMemory((dir_ / "absent.txt").string()), std::nullopt);
  fs::create_directories(dir_);
  EXPECT_EQ(ReadTierMemory(dir_.string()), std::nullopt) << "a folder is no file";
}

TEST(TierMemoryPathTest, LivesInThePerUserDataFolder) {
  const struct {
    std::optional<std::string> local_app_data;
    std::string expected;
  } cases[] = {{"/tmp/somewhere", "/tmp/somewhere/KemlinData/quality.txt"}, {"", ""}, {std::nullopt, ""}};
  for (const auto& c : cases) {
    const testkit::ScopedEnv env("LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(DefaultTierMemoryPath(), c.expected) << c.local_app_data.value_or("(unset)");
  }
}

}  // namespace
}  // namespace kemlin::quality
