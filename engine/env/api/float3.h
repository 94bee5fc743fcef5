#pragma once

// Three 32-bit floats, reflected, for records whose members carry a value trait as one
// (the weather's wind vector).

#include <array>
#include <cstddef>

#include "engine/ecs/api/traits.h"

namespace kemlin::math {

struct Float3 {
  float x = 0;
  float y = 0;
  float z = 0;

  static constexpr std::array<ecs::MemberDecl, 3> Members() {
    return {ecs::Member<float>("x", offsetof(Float3, x)), ecs::Member<float>("y", offsetof(Float3, y)),
            ecs::Member<float>("z", offsetof(Float3, z))};
  }
  friend bool operator==(const Float3&, const Float3&) = default;
};

}  // namespace kemlin::math
