#include "engine/text/api/text_file.h"

#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kemlin::text {
namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
 protected:
  testkit::TempFolder folder_{"kemlin-text-file-"};
  const fs::path dir_ = folder_.path();
};

TEST_F(TextFileTest, ReadsWholeFilesAndTellsEmptyFromMissing) {
  const fs::path empty = dir_ / "empty.json";
  std::ofstream(empty).close();
  EXPECT_EQ(ReadTextFile(empty.string()), std::optional<std::string>(""));
  EXPECT_EQ(ReadTextFile((dir_ / "missing.json").string()), std::nullopt);
  std::string big(200000, 'x');
  big[123456] = '\0';
  big += "\r\n";
  const fs::path path = dir_ / "big.bin";
  std::ofstream(path, std::ios::binary) << big;
  EXPECT_EQ(ReadTextFile(path.string()), big);
}

TEST_F(TextFileTest, ReadsNothingBeyondTheLimit) {
  const fs::path binary = dir_ / "binary";
  std::ofstream(binary, std::ios::binary) << std::string("a\r\n\0b", 5);
  EXPECT_EQ(ReadTextFile(binary.string(), 4), std::nullopt);
  EXPECT_EQ(ReadTextFile(binary.string(), 5), std::string("a\r\n\0b", 5));
  const fs::path big = dir_ / "big";
  std::ofstream(big, std::ios::binary) << std::string(200000, 'x');
  EXPECT_EQ(ReadTextFile(big.string(), 200000)->size(), 200000u);
  EXPECT_EQ(ReadTextFile(big.string(), 199999), std::nullopt);
  EXPECT_EQ(ReadTextFile(big.string(), 65536), std::nullopt) << "a limit at a read's edge";
  EXPECT_EQ(ReadTextFile(big.string(), 0), std::nullopt);
}

TEST_F(TextFileTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "data.json";
  std::ofstream(target) << "old";
  EXPECT_EQ(WriteTextFileReplacing(target.string(), "new\r\ntext"), "");
  EXPECT_EQ(ReadTextFile(target.string()), "new\r\ntext");
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
}

TEST_F(TextFileTest, FailuresKeepTheTargetAndRemoveTheTemporaryFile) {
  // A directory with content cannot be replaced by a file.
  const fs::path directory_target = dir_ / "taken";
  fs::create_directories(directory_target / "inside");
  const std::string replace_error = WriteTextFileReplacing(directory_target.string(), "text");
  EXPECT_EQ(replace_error.rfind("cannot replace " + directory_target.string() + ": ", 0), 0u) << replace_error;
  EXPECT_GT(replace_error.size(), ("cannot replace " + directory_target.string() + ": ").size());
  EXPECT_TRUE(fs::is_directory(directory_target / "inside"));
  EXPECT_FALSE(fs::exists(directory_target.string() + ".tmp"));

  const fs::path unwritable = dir_ / "no_such_dir" / "data.json";
  EXPECT_EQ(WriteTextFileReplacing(unwritable.string(), "text"), "cannot write " + unwritable.string());
}

}  // namespace
}  // namespace kemlin::text
