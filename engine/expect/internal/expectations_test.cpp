#include "engine/expect/api/expect.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kemlin::expect {
namespace {

std::string Error(const std::string& text) {
  const kecs::result<std::vector<Expectation>> r = ParseExpectations(text);
  return r ? std::string("(accepted)") : r.error();
}

TEST(ExpectSyntax, RefusalsNameTheFirstFault) {
  const std::string p = "expectation \"e\": ";
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[", "the expectations are not JSON"},
      {"{}", "\"expect\" is not an array"},
      {"[1]", "an expectation is not an object"},
      {R"([{"at": 1}])", "an expectation has no \"name\""},
      {R"([{"name": "", "at": 1}])", "an expectation has no \"name\""},
      {R"([{"name": "e"}])", p + "needs exactly one of \"at\", \"by\" or \"during\""},
      {R"([{"name": "e", "at": 1, "by": 2}])", p + "needs exactly one of \"at\", \"by\" or \"during\""},
      {R"([{"name": "e", "at": 2.0}])", p + "\"at\" is not a tick"},
      {R"([{"name": "e", "at": -1}])", p + "\"at\" is not a tick"},
      {R"([{"name": "e", "by": "3"}])", p + "\"by\" is not a tick"},
      {R"([{"name": "e", "during": [1]}])", p + "\"during\" is not [first, last]"},
      {R"([{"name": "e", "at": 0, "count": {">": 1}}])", p + "ticks start at 1 and must not run backwards"},
      {R"([{"name": "e", "by": 0}])", p + "ticks start at 1 and must not run backwards"},
      {R"([{"name": "e", "during": [5, 4]}])", p + "ticks start at 1 and must not run backwards"},
      {R"([{"name": "e", "at": 1}])", p + "needs a \"query\" or a \"component\""},
      {R"([{"name": "e", "at": 1, "component": "a::B"}])", p + "a component needs a \"member\""},
      {R"([{"name": "e", "at": 1, "component": "a::B", "member": "x"}])", p + "needs one of \"all\" or \"any\""},
      {R"([{"name": "e", "at": 1, "component": "a::B", "member": "x", "all": {">": 1}, "any": {">": 1}}])",
       p + "needs one of \"all\" or \"any\""},
      {R"([{"name": "e", "at": 1, "query": "q"}])", p + "without a component it compares \"count\""},
      {R"([{"name": "e", "at": 1, "query": "q", "count": {}}])", p + "a comparison is not an object like {\">=\": 1}"},
      {R"([{"name": "e", "at": 1, "query": "q", "count": []}])", p + "a comparison is not an object like {\">=\": 1}"},
      {R"([{"name": "e", "at": 1, "query": "q", "count": {"=>": 1}}])", p + "unknown comparison =>"},
      {R"([{"name": "e", "at": 1, "query": "q", "count": {">=": "1"}}])", p + "comparison >= needs a number"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.text), c.error) << c.text;
  // A string member of another type is the JSON library's error, thrown.
  EXPECT_THROW((void)ParseExpectations(R"([{"name": 5, "at": 1}])"), nlohmann::json::exception);
}

TEST(ExpectSyntax, FormsReadAndWriteBackEqual) {
  const char* text = R"([
    {"name": "a", "at": 3, "query": "kemlin.X", "count": {"==": 0, ">=": 0}},
    {"name": "b", "by": 7, "component": "kemlin::ecs::Position", "member": "x", "any": {">": 1.5}, "count": 3},
    {"name": "c", "during": [5, 5], "query": "q", "component": "C", "member": "m[1].v", "all": {"!=": -2}},
    {"name": "d", "at": 1, "query": "q", "count": {"<": 1}, "other": true}
  ])";
  const kecs::result<std::vector<Expectation>> r = ParseExpectations(text);
  ASSERT_TRUE(r) << r.error();
  const std::vector<Expectation>& list = r.value();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].timing, Timing::At);
  EXPECT_EQ(list[0].first, 3u);
  EXPECT_EQ(list[0].last, 3u);
  // Comparisons come in the ops' byte order.
  ASSERT_EQ(list[0].comparisons.size(), 2u);
  EXPECT_EQ(list[0].comparisons[0].op, "==");
  EXPECT_EQ(list[0].comparisons[1].op, ">=");
  EXPECT_EQ(list[1].timing, Timing::By);
  EXPECT_EQ(list[1].first, 1u);
  EXPECT_EQ(list[1].last, 7u);
  EXPECT_TRUE(list[1].any);
  EXPECT_EQ(list[2].timing, Timing::During);
  EXPECT_EQ(list[2].first, 5u);
  EXPECT_FALSE(list[2].any);
  EXPECT_EQ(list[2].comparisons[0].operand, -2.0);

  const std::string written = WriteExpectations(list);
  EXPECT_EQ(written.find(' '), std::string::npos) << written;
  EXPECT_NE(written.find("\"count\":{\"==\":0.0,\">=\":0.0}"), std::string::npos) << written;
  const kecs::result<std::vector<Expectation>> again = ParseExpectations(written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again.value(), list);
  EXPECT_EQ(WriteExpectations({}), "[]");
}

TEST(ExpectSyntax, DottedNames) {
  EXPECT_EQ(DottedName("kemlin::player::LocalPlayer"), "kemlin.player.LocalPlayer");
  EXPECT_EQ(DottedName("::kemlin::player::LocalPlayer"), "kemlin.player.LocalPlayer");
  EXPECT_EQ(DottedName(".a.b"), "a.b");
  EXPECT_EQ(DottedName("a:b"), "a:b");
  EXPECT_EQ(DottedName(""), "");
}

}  // namespace
}  // namespace kemlin::expect
