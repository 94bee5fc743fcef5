// Fuzzes the tolerant JSON reader with any text: every node it returns lies inside the
// text, and appending members to any object it found must leave text that reads again.

#include "engine/datareload/api/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kemlin::datareload;

void Require(bool condition) {
  if (!condition) std::abort();
}

void Check(const JsonNode& node, std::uint64_t size, std::vector<const JsonNode*>& objects) {
  Require(node.start <= node.end && node.end <= size);
  if (node.kind == JsonKind::Object) {
    Require(node.keys.size() == node.children.size() && node.key_offsets.size() == node.keys.size());
    for (const std::uint64_t offset : node.key_offsets) Require(offset >= node.start && offset < node.end);
    objects.push_back(&node);
  } else if (node.kind != JsonKind::Array) {
    Require(node.children.empty());
  }
  for (const JsonNode& child : node.children) {
    Require(child.start >= node.start && child.end <= node.end);
    Check(child, size, objects);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<JsonNode> root = ParseJson(text, &error);
  if (!root) {
    Require(!error.empty());
    return 0;
  }
  std::vector<const JsonNode*> objects;
  Check(*root, size, objects);
  for (std::size_t i = 0; i < objects.size() && i < 8; ++i) {
    const JsonEdit edit = InsertMembersEdit(text, *objects[i], {{"added", "1"}, {"more", "\"text\""}});
    const std::string edited = ApplyJsonEdits(std::string(text), {edit});
    std::string reason;
    if (!ParseJson(edited, &reason)) std::abort();
  }
  return 0;
}
