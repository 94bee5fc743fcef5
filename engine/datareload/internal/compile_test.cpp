#include "engine/datareload/internal/compile.h"

#include "engine/datareload/tests/testdata/sample_embedded.h"
#include "engine/text/api/text_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kemlin::datareload {
namespace {

class CompileDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("KEMLIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    root_ = source;
    dir_ = root_ + "/engine/datareload/tests/testdata";
    schema_ = text::ReadTextFile(dir_ + "/sample.fbs").value_or("");
    json_ = text::ReadTextFile(dir_ + "/sample.json").value_or("");
    ASSERT_FALSE(schema_.empty());
    ASSERT_FALSE(json_.empty());
  }
  std::string root_, dir_, schema_, json_;
};

TEST_F(CompileDataTest, GivesTheBufferTheBuildMade) {
  std::string error = "untouched";
  const std::vector<std::uint8_t> bytes = CompileData(schema_, dir_, json_, error, root_);
  EXPECT_EQ(error, "untouched");
  const auto built_in = test::sample_data_default();
  ASSERT_EQ(bytes.size(), built_in.size());
  EXPECT_EQ(std::memcmp(bytes.data(), built_in.data(), bytes.size()), 0);
}

TEST_F(CompileDataTest, RefusesWithTheParserMessage) {
  struct Case {
    const char* what;
    std::string schema;
    std::string json;
    std::string second_include;
    const char* message_part;
  };
  const Case cases[] = {
      {"unknown field", schema_, "{ speed: 1, colour: 2 }", root_, "unknown field: colour"},
      {"schema syntax", "table {", json_, root_, "expecting: identifier"},
      {"include needs the root", schema_, json_, "", "unable to load include file"},
      {"text after the root", schema_, "{ speed: 1 } { }", root_, "error"},
      {"no root value", schema_, "   ", root_, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_TRUE(CompileData(c.schema, dir_, c.json, error, c.second_include).empty()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace kemlin::datareload
