#pragma once

// A character's animation detail tier, chosen each tick by the animation budget and
// honoured by motion matching: `near` searches every 0.1 s with foot IK, `mid` every
// 0.3 s without it, `far` only advances playback time.

#include <cstdint>

namespace kemlin::characters {

// Component (Derived). Values above `far` count as no tier.
struct AnimTier {
  enum : std::uint8_t { near = 0, mid = 1, far = 2 };
  std::uint8_t value = near;
};

}  // namespace kemlin::characters
