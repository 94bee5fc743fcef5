// Fuzzes the QUILL_LOG_LEVEL value: the words are read in any case, so the same text
// upper-cased or lower-cased names the same level (or none).

#include "engine/log/internal/line_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string Cased(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kemlin::log::internal::ParseLevel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto level = ParseLevel(text);
  if (ParseLevel(Cased(text, true)) != level || ParseLevel(Cased(text, false)) != level) std::abort();
  return 0;
}
