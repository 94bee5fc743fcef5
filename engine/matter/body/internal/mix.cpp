#include "engine/matter/body/api/free_body.h"

namespace kemlin::matter::body {

bool MatterMix::Add(const MatterMix& other) {
  MatterMix copy = *this;
  for (std::uint8_t i = 0; i < other.count && i < 4; ++i) {
    std::uint8_t slot = 0;
    while (slot < copy.count && copy.matter[slot] != other.matter[i]) ++slot;
    if (slot == copy.count) {
      if (copy.count >= 4) return false;
      copy.matter[slot] = other.matter[i];
      copy.mass_mg[slot] = 0;
      ++copy.count;
    }
    copy.mass_mg[slot] += other.mass_mg[i];
  }
  copy.heat = AddHeat(copy.heat, other.heat);
  *this = copy;
  return true;
}

std::int64_t MatterMix::Mass() const {
  std::int64_t total = 0;
  for (std::uint8_t i = 0; i < count && i < 4; ++i) total += mass_mg[i];
  return total;
}

}  // namespace kemlin::matter::body
