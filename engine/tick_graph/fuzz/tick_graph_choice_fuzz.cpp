// Fuzzes the KEMLIN_TICK_GRAPH value: a shuffle seed comes only from decimal digits that
// fit 64 bits, and is the number they spell.

#include "engine/tick_graph/api/tick_graph.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kemlin::jobs::TickGraphChoice choice = kemlin::jobs::ParseTickGraphChoice(text);
  if (choice.valid && choice.settings.shuffle) {
    if (!text.starts_with("shuffle:")) std::abort();
    // Leading zeros spell the same number.
    const std::string_view digits = text.substr(8);
    const std::size_t first = digits.find_first_not_of('0');
    const std::string_view number = first == std::string_view::npos ? "0" : digits.substr(first);
    if (std::to_string(choice.settings.seed) != number) std::abort();
  }
  return 0;
}
