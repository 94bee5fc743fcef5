// Fuzzes the action map parser: a refused buffer leaves the map alone and says why; an
// accepted one stays inside the fixed tables.

#include "engine/input/api/action_map.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::input;
  ActionMap map;
  map.binding_count = 999;
  std::string error;
  if (!ParseActionMap(data, size, map, error)) {
    if (error.empty() || map.binding_count != 999) std::abort();
    return 0;
  }
  if (map.binding_count > kMaxBindings) std::abort();
  for (std::uint32_t i = 0; i < map.binding_count; ++i) {
    const BindingRecord& b = map.bindings[i];
    if (b.action >= kMaxActions || b.modifier_count > kMaxModifiers || b.context >= kMaxContexts) std::abort();
  }
  return 0;
}
