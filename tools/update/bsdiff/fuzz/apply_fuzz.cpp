// Fuzzes "kbsdiff1" application: the input is a 2-byte old size, the old file, then the patch.
// Any input either gives a result of the header's size or an error in the package's words.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "tools/update/bsdiff/bsdiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  const std::size_t oldSize = std::min<std::size_t>(data[0] | data[1] << 8, input.size() - 2);
  const std::string_view old = input.substr(2, oldSize);
  const std::string_view patch = input.substr(2 + oldSize);
  const auto result = kemlin::update::bsdiff::Apply(old, patch);
  if (const auto* error = std::get_if<kemlin::update::Error>(&result)) {
    if (error->message.rfind("bsdiff: ", 0) != 0) std::abort();
    return 0;
  }
  std::uint64_t newSize = 0;
  for (int i = 15; i >= 8; --i)
    newSize = newSize << 8 | static_cast<unsigned char>(patch[static_cast<std::size_t>(i)]);
  if (std::get<std::string>(result).size() != newSize) std::abort();
  const auto decoded = kemlin::update::bsdiff::Decompress(patch);
  (void)decoded;
  return 0;
}
