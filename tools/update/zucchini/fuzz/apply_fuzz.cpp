// Fuzzes "zucchini1" application after its zstd layer: the input is a 2-byte old size, the old
// file, then the patch. Any input either gives a result or an error in the package's words.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <zlib.h>

#include "tools/update/zucchini/zucchini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  const std::size_t oldSize = std::min<std::size_t>(data[0] | data[1] << 8, input.size() - 2);
  const std::string_view old = input.substr(2, oldSize);
  std::string patch(input.substr(2 + oldSize));
  // The old file's size and checksum are made to match, so changes to the old file reach the
  // element steps and the PE reader instead of stopping at the checksum.
  if (patch.size() >= 24) {
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(old.data()), old.size()));
    for (int i = 0; i < 4; ++i) {
      patch[8 + static_cast<std::size_t>(i)] = static_cast<char>(old.size() >> (8 * i));
      patch[12 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    }
  }
  const auto result = kemlin::update::zucchini::Apply(old, patch);
  if (const auto* error = std::get_if<kemlin::update::Error>(&result)) {
    if (error->message.rfind("zucchini: ", 0) != 0) std::abort();
  }
  return 0;
}
