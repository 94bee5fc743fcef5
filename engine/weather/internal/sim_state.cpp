#include <bit>
#include <cstring>

#include "engine/weather/api/weather.h"

namespace kemlin::weather {

void EncodeSimState(const detail::SimState& sim, std::vector<std::uint8_t>& bytes) {
  const auto bits = std::bit_cast<std::uint64_t>(sim.last_s);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  bytes.push_back(sim.has_last ? 1 : 0);
}

bool DecodeSimState(std::span<const std::uint8_t> bytes, detail::SimState& sim) {
  if (bytes.size() != 9 || bytes[8] > 1) return false;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= std::uint64_t{bytes[i]} << (8 * i);
  sim.last_s = std::bit_cast<double>(bits);
  sim.has_last = bytes[8] == 1;
  return true;
}

}  // namespace kemlin::weather
