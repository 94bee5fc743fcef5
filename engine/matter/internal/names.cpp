#include "engine/matter/api/matter_table.h"

#include "engine/text/api/fnv1a.h"

namespace kemlin::matter {

std::uint64_t NameHash(std::string_view text) { return text::Fnv1a64(text); }

std::uint16_t NameIndex(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size() && i < kNoIndex; ++i) {
    if (names[i] == name) return static_cast<std::uint16_t>(i);
  }
  return kNoIndex;
}

std::string MatterMessage(std::string_view name, std::string_view text) {
  std::string message = "matter '";
  message.append(name).append("': ").append(text);
  return message;
}

}  // namespace kemlin::matter
