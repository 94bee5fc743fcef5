// Fuzzes "zframes1" application: the input is a 2-byte old size, the old file, then the patch.
// Any input either gives a result or an error in the package's words.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "tools/update/zframes/zframes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto encoder = std::get<std::shared_ptr<kemlin::update::zframes::Encoder>>(
      kemlin::update::zframes::NewEncoder(2));
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  const std::size_t oldSize = std::min<std::size_t>(data[0] | data[1] << 8, input.size() - 2);
  const auto result =
      kemlin::update::zframes::Apply(input.substr(2, oldSize), input.substr(2 + oldSize), *encoder);
  if (const auto* error = std::get_if<kemlin::update::Error>(&result)) {
    if (error->message.rfind("zframes: ", 0) != 0) std::abort();
  }
  return 0;
}
