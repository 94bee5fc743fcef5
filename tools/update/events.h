#pragma once
// One JSON object a line on standard output: the interface the game's update
// helper reads. Members sorted by name; text safe to embed in HTML.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "tools/update/error.h"

namespace kemlin::update {

using EventValue = std::variant<std::string, std::int64_t, double, bool, std::vector<std::string>>;
// std::map orders names by byte value, which is the order the lines need.
using Event = std::map<std::string, EventValue>;

// A JSON string literal with "<", ">", "&", U+2028 and U+2029 escaped as well;
// bytes that are not valid UTF-8 become U+FFFD.
std::string jsonString(std::string_view text);

// The event as one JSON object, without the line feed.
std::string encodeEvent(const Event& event);

class EventWriter {
 public:
  explicit EventWriter(std::ostream* out) : out_(out) {}

  // Writes one line; a failed write is the caller's error.
  Status write(const Event& event);

  // From now on every event is dropped.
  void discard() { out_ = nullptr; }

 private:
  std::ostream* out_;
};

}  // namespace kemlin::update
