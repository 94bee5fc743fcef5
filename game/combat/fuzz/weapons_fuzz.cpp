// Fuzzes the weapons table reader: any bytes give a table or none, never a crash or a read
// outside the buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "game/combat/api/combat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<kemlin::combat::CombatData> table = kemlin::combat::ParseWeapons({data, size});
  // Every weapon of a table has its own copy of a name that lay inside the buffer.
  if (table) {
    for (const auto& weapon : table->weapons) {
      if (weapon.name.size() > size) std::abort();
    }
  }
  return 0;
}
