#include "game/geology/api/geology_kernels.h"

namespace kemlin::geology {
namespace {

std::uint64_t MixSeed(std::uint64_t x) {
  x ^= x >> 27;
  x *= 0x3C79AC492BA7B653ull;
  x ^= x >> 33;
  x *= 0x1C69B3F74AC4AE35ull;
  x ^= x >> 27;
  return x;
}

}  // namespace

GeologySeeds DeriveGeologySeeds(std::uint64_t world_seed) {
  const std::uint64_t k = MixSeed(MixSeed(world_seed + 0x9E3779B97F4A7C15ull) ^ 0x90FA784DFF59DF1Dull);
  return GeologySeeds{static_cast<std::uint32_t>(MixSeed(k ^ 0xD4E2D1EEA6B7B821ull)),
                      static_cast<std::uint32_t>(MixSeed(k ^ 0x1B603120F6F7E3B5ull)),
                      static_cast<std::uint32_t>(MixSeed(k ^ 0xD957D4F6B6464F45ull))};
}

}  // namespace kemlin::geology
