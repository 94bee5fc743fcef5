#include "engine/crash/api/paths.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace kemlin::crash {
namespace {

TEST(Paths, Utf8AndUtf16RoundTripAndRepairBadInput) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } round_trips[] = {
      {"", u""},
      {"plain/ascii.log", u"plain/ascii.log"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC 5", u"\u20AC 5"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& test : round_trips) {
    EXPECT_EQ(Utf8ToWide(test.utf8), test.utf16) << test.utf8;
    EXPECT_EQ(WideToUtf8(test.utf16), test.utf8) << test.utf8;
  }
  const struct {
    std::string utf8;
    std::u16string utf16;
  } repaired[] = {
      {"a\x80z", u"a\uFFFDz"},          // stray continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},    // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82", u"\uFFFD\uFFFD"},    // cut short
  };
  for (const auto& test : repaired) EXPECT_EQ(Utf8ToWide(test.utf8), test.utf16);
  EXPECT_EQ(WideToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");  // unpaired surrogate
}

TEST(Paths, UserDataFollowsLocalAppData) {
  {
    const testkit::ScopedEnv env("LOCALAPPDATA", std::nullopt);
    EXPECT_TRUE(LocalAppDataDir().empty());
    EXPECT_TRUE(UserDataPath().empty());
  }
  {
    const testkit::ScopedEnv env("LOCALAPPDATA", "");
    EXPECT_TRUE(UserDataPath().empty());
  }
  {
    const testkit::ScopedEnv env("LOCALAPPDATA", "/home/p\xC3\xA9/.local/share");
    EXPECT_EQ(UserDataPath(), u"/home/p\u00E9/.local/share/KemlinData");
  }
  const testkit::ScopedEnv env("LOCALAPPDATA", "/data/");
  EXPECT_EQ(UserDataPath(), u"/data/KemlinData");
}

TEST(Paths, ProgramIsTheRunningExecutable) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(WideToUtf8(ExePathW()), program.string());
  EXPECT_EQ(ProgramFolder(), program.parent_path().string());
}

}  // namespace
}  // namespace kemlin::crash
