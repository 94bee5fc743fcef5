#include "engine/datareload/api/json.h"

#include <gtest/gtest.h>

#include <string>

namespace kemlin::datareload {
namespace {

std::string ParseError(std::string_view text) {
  std::string error;
  EXPECT_FALSE(ParseJson(text, &error).has_value()) << text;
  return error;
}

std::string Nested(int depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(ParseJson, RefusesWithMessageAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "expected a value at byte 0"},
      {"  // only a comment\n /* and */ ", "expected a value at byte 31"},
      {"\xEF\xBB\xBF{}", "expected a value at byte 0"},
      {"{} {}", "text after the value at byte 3"},
      {"{\"a\": \"b", "unterminated string at byte 8"},
      {"{\"a\": \"b\\", "unterminated string at byte 9"},
      {"[1, 2", "unterminated object or array at byte 5"},
      {"{a 1}", "expected ':' at byte 3"},
      {"{a", "expected ':' at byte 2"},
      {"{$: 1}", "expected a value at byte 1"},
      {"[1, }", "expected a value at byte 4"},
      {"[1 /* never closed ]", "unterminated object or array at byte 20"},
      {Nested(65, "1"), "nested too deep at byte 65"},
      {"\"\\q\"", "invalid escape in string at byte 1"},
      {"\"\\u12\"", "invalid escape in string at byte 1"},
      {"\"\\udc00\"", "unpaired low surrogate in string at byte 1"},
      {"\"\\ud800x\"", "unpaired high surrogate in string at byte 7"},
      {"\"\\ud800\"", "unpaired high surrogate in string at byte 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.text), c.error) << c.text;
}

TEST(ParseJson, LimitsAndTolerance) {
  EXPECT_TRUE(ParseJson(Nested(65, "")).has_value());
  EXPECT_TRUE(ParseJson(Nested(64, "1")).has_value());
  EXPECT_TRUE(ParseJson("{} // trailing\n").has_value());

  const auto spaced = ParseJson("[1 2 3]");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->children.size(), 3u);
  const auto trailing = ParseJson("[1, 2,]");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->children.size(), 2u);
}

TEST(ParseJson, KeepsRangesSpellingAndDuplicateKeys) {
  const std::string text = "{ a: 1e-3, \"b\" : -0.50, c: 007, a: true, w: high, n: null, s: \"x\\ty\", o: {}, l: [] }";
  std::string error;
  const auto root = ParseJson(text, &error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(root->kind, JsonKind::Object);
  EXPECT_EQ(root->start, 0u);
  EXPECT_EQ(root->end, text.size());
  const std::vector<std::string> keys = {"a", "b", "c", "a", "w", "n", "s", "o", "l"};
  ASSERT_EQ(root->keys, keys);
  ASSERT_EQ(root->children.size(), keys.size());
  struct Expect {
    JsonKind kind;
    std::string text;
    std::string source;  // the value's bytes in the text
  };
  const Expect expected[] = {
      {JsonKind::Number, "1e-3", "1e-3"},     {JsonKind::Number, "-0.50", "-0.50"},
      {JsonKind::Number, "007", "007"},       {JsonKind::Bool, "true", "true"},
      {JsonKind::String, "high", "high"},     {JsonKind::Null, "null", "null"},
      {JsonKind::String, "x\ty", "\"x\\ty\""}, {JsonKind::Object, "", "{}"},
      {JsonKind::Array, "", "[]"},
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const JsonNode& child = root->children[i];
    EXPECT_EQ(child.kind, expected[i].kind) << i;
    EXPECT_EQ(child.text, expected[i].text) << i;
    EXPECT_EQ(text.substr(child.start, child.end - child.start), expected[i].source) << i;
    EXPECT_EQ(text.compare(root->key_offsets[i], keys[i].size() + (i == 1 ? 2 : 0),
                           i == 1 ? "\"b\"" : keys[i]),
              0)
        << i;
  }
}

// Escapes must resolve to the bytes the FlatBuffers parser stores for the same text.
TEST(ParseJson, StringEscapesResolveLikeTheDataCompiler) {
  struct Case {
    std::string json;
    std::string value;
  };
  const Case cases[] = {
      {R"("a\nb")", "a\nb"},       {R"("\r\t\b\f")", "\r\t\b\f"},
      {R"("\"\\\/")", "\"\\/"},    {R"("\x41\x7e")", "A~"},
      {R"("\u00e9")", "\xC3\xA9"}, {R"("\u20ac")", "\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"raw\xC3\xA9\"", "raw\xC3\xA9"},
  };
  for (const Case& c : cases) {
    const auto node = ParseJson(c.json);
    ASSERT_TRUE(node) << c.json;
    EXPECT_EQ(node->text, c.value) << c.json;
  }
}

TEST(ApplyJsonEdits, ReplacesFromTheEndAndKeepsOrderAtOneOffset) {
  const std::string text = "{ a: 1, b: 2 }";
  std::vector<JsonEdit> edits = {
      {5, 6, "10"},  // a's value
      {11, 12, "20"},
      {11, 11, "X"},
  };
  // The replacement of b applies first, then the insertion at the same offset lands before it.
  EXPECT_EQ(ApplyJsonEdits(text, edits), "{ a: 10, b: X20 }");
  EXPECT_EQ(ApplyJsonEdits(text, {}), text);
}

TEST(InsertMembersEdit, FollowsTheLayoutOfTheObject) {
  struct Case {
    std::string text;
    std::string result;
  };
  const std::vector<std::pair<std::string, std::string>> members = {{"x", "1"}, {"y", "true"}};
  const Case cases[] = {
      {"{}", "{ \"x\": 1, \"y\": true }"},
      {"{ /* nothing */ }", "{ \"x\": 1, \"y\": true }"},
      {"{ a: 1 }", "{ a: 1, \"x\": 1, \"y\": true }"},
      {"{ a: 1, }", "{ a: 1, \"x\": 1, \"y\": true, }"},
      {"{\n    a: 1,\n    b: 2 // two\n}", "{\n    a: 1,\n    b: 2,\n    \"x\": 1,\n    \"y\": true // two\n}"},
      {"{\n  a: 1,\n  b: 2,\n}", "{\n  a: 1,\n  b: 2,\n  \"x\": 1,\n  \"y\": true,\n}"},
      // The last name shares its line with other members or the end of one before it:
      // only the line's indentation is copied.
      {"{\n  a: 1, b: 2\n}", "{\n  a: 1, b: 2,\n  \"x\": 1,\n  \"y\": true\n}"},
      {"  { a: 1,\n  }", "  { a: 1,\n  \"x\": 1,\n  \"y\": true,\n  }"},
      {"{ a: {\n\t},\t b: 2 }", "{ a: {\n\t},\t b: 2,\n\t\"x\": 1,\n\t\"y\": true }"},
  };
  for (const Case& c : cases) {
    const auto root = ParseJson(c.text);
    ASSERT_TRUE(root) << c.text;
    const JsonEdit edit = InsertMembersEdit(c.text, *root, members);
    const std::string result = ApplyJsonEdits(c.text, {edit});
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_TRUE(ParseJson(result).has_value()) << result;
  }
}

// Damaged texts either parse or fail with a message; ranges always lie inside the text.
TEST(ParseJson, SurvivesEveryPrefixAndByteFlipOfARealFile) {
  const std::string text =
      "// head\n{ a: [1, 2.5e3, -0], \"b\\\"q\": { c: true, d: null, /* x */ e: \"\\u00e9\\n\" },\n f: [ { g: h } ], }\n";
  ASSERT_TRUE(ParseJson(text).has_value());
  const auto check = [](const std::string& damaged) {
    std::string error;
    const auto root = ParseJson(damaged, &error);
    if (!root) {
      EXPECT_NE(error.find(" at byte "), std::string::npos) << damaged;
      return;
    }
    std::vector<const JsonNode*> pending = {&*root};
    while (!pending.empty()) {
      const JsonNode* node = pending.back();
      pending.pop_back();
      EXPECT_LE(node->start, node->end);
      EXPECT_LE(node->end, damaged.size());
      for (const JsonNode& child : node->children) pending.push_back(&child);
    }
  };
  for (std::size_t length = 0; length <= text.size(); ++length) check(text.substr(0, length));
  const char replacements[] = {'"', '\\', '{', '}', '[', ']', ':', ',', '/', '*', '\0', 'x'};
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (char replacement : replacements) {
      std::string damaged = text;
      damaged[i] = replacement;
      check(damaged);
    }
  }
}

}  // namespace
}  // namespace kemlin::datareload
