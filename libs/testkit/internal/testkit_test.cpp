#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>

namespace kemlin::testkit {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) { return ReadFileBytes(file); }

TEST(TempFolderTest, IsNewEmptyAndRemovedWithItsContents) {
  fs::path kept;
  {
    TempFolder a("kemlin-testkit-");
    TempFolder b("kemlin-testkit-");
    kept = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(a.path()));
    EXPECT_TRUE(fs::is_empty(a.path()));
    EXPECT_EQ(a.path().parent_path(), fs::temp_directory_path());
    EXPECT_EQ(a.path().filename().string().rfind("kemlin-testkit-", 0), 0u);
    a.Write("deep/er/file.txt", "x");
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFolderTest, WriteMakesFoldersAndReplacesTheFile) {
  TempFolder folder;
  const std::string file = folder.Write("a/b/c.bin", std::string("one\0two", 7));
  EXPECT_EQ(file, folder.File("a/b/c.bin"));
  EXPECT_EQ(Read(file), std::string("one\0two", 7));
  folder.Write("a/b/c.bin", std::vector<std::uint8_t>{0xFF, 0x00, 0x41});
  EXPECT_EQ(Read(file), std::string("\xFF\0A", 3));
}

TEST(TempFolderTest, WriteIntoAFileFails) {
  TempFolder folder;
  folder.Write("plain", "x");
  EXPECT_THROW(folder.Write("plain/inside", "y"), std::exception);
}

std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ReadFileBytesTest, ReadsEveryByteAndNothingForAMissingFile) {
  const TempFolder folder;
  const std::string bytes("a\0b\r\n\xff", 6);
  EXPECT_EQ(ReadFileBytes(folder.Write("f.bin", bytes)), bytes);
  EXPECT_EQ(ReadFileBytes(folder.File("missing")), "");
}

TEST(ShellQuoteTest, TheShellSeesTheTextAsOneWord) {
  const TempFolder folder;
  for (const std::string text : {"plain", "two words", "it's", "'", "$HOME `x` \\ \"q\""}) {
    const std::string out = folder.File("out");
    const std::string command = "printf '%s|' " + ShellQuote(text) + " > " + ShellQuote(out);
    ASSERT_EQ(std::system(command.c_str()), 0) << text;
    EXPECT_EQ(ReadFileBytes(out), text + "|") << text;
  }
}

TEST(ScopedEnvTest, SetsOrUnsetsThenRestores) {
  constexpr const char* kName = "KEMLIN_TESTKIT_VARIABLE";
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> during;
  };
  for (const Case& c : {Case{std::nullopt, "set"}, Case{std::nullopt, std::nullopt},
                        Case{"old", "new"}, Case{"old", std::nullopt}, Case{"old", ""}}) {
    if (c.before) ::setenv(kName, c.before->c_str(), 1);
    else ::unsetenv(kName);
    {
      ScopedEnv env(kName, c.during);
      EXPECT_EQ(Get(kName), c.during);
    }
    EXPECT_EQ(Get(kName), c.before);
  }
  ::unsetenv(kName);
}

}  // namespace
}  // namespace kemlin::testkit
