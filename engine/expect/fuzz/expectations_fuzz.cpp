// Fuzzes a scenario's "expect" array: any text is refused with a message (or, for a
// member of the wrong JSON type, the JSON library's type error, which the replay file
// reader reports), or read into expectations that write back into text reading back equal.

#include "engine/expect/api/expect.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::expect;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using Read = kecs::result<std::vector<Expectation>>;
  const std::optional<Read> read = [&]() -> std::optional<Read> {
    try {
      return ParseExpectations(text);
    } catch (const nlohmann::json::type_error&) {
      return std::nullopt;
    }
  }();
  if (!read) return 0;
  const Read& list = *read;
  if (!list) {
    if (list.error().empty()) std::abort();
    return 0;
  }
  const Read again = ParseExpectations(WriteExpectations(list.value()));
  if (!again || again.value() != list.value()) std::abort();
  return 0;
}
