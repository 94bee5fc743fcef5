#pragma once

// A tolerant JSON reader that keeps where every value lies in the text, and the text
// edits that write values back without disturbing comments, layout or member order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::datareload {

enum class JsonKind : std::uint8_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct JsonNode {
  JsonKind kind = JsonKind::Null;
  std::uint64_t start = 0;  // first byte of the value (quote, bracket, brace or word)
  std::uint64_t end = 0;    // just past its last byte
  // String: contents with escapes resolved (or a bare word as written); Null, Bool and
  // Number: the word as written; containers: empty.
  std::string text;
  std::vector<std::string> keys;             // Object: member names in text order
  std::vector<std::uint64_t> key_offsets;    // Object: first byte of each name
  std::vector<JsonNode> children;            // Array elements, or Object values parallel to keys
};

struct JsonEdit {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // start == end inserts
  std::string text;
};

// Reads one JSON value filling the whole text (comments, bare words, missing and
// trailing commas allowed). On failure returns nothing and, when error is given, sets
// it to "<message> at byte <offset>".
std::optional<JsonNode> ParseJson(std::string_view text, std::string* error = nullptr);

// The edit that appends members (name, JSON value text) to an object of the parsed text,
// laid out like the members already there.
JsonEdit InsertMembersEdit(std::string_view text, const JsonNode& object,
                           const std::vector<std::pair<std::string, std::string>>& members);

// Applies edits whose offsets all refer to the text as given; edits that start at the
// same offset apply in the order given. Edits reaching past the text are clamped to it.
std::string ApplyJsonEdits(std::string text, std::vector<JsonEdit> edits);

}  // namespace kemlin::datareload
