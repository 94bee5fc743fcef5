#include "engine/quality/internal/tier_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/text/api/text_file.h"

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
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kemlin_tier_memory_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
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
  const char* old = std::getenv("LOCALAPPDATA");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("LOCALAPPDATA", "/tmp/somewhere", 1);
  EXPECT_EQ(DefaultTierMemoryPath(), "/tmp/somewhere/KemlinData/quality.txt");
  ::setenv("LOCALAPPDATA", "", 1);
  EXPECT_EQ(DefaultTierMemoryPath(), "");
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(DefaultTierMemoryPath(), "");
  if (old != nullptr) ::setenv("LOCALAPPDATA", saved.c_str(), 1);
}

}  // namespace
}  // namespace kemlin::quality
