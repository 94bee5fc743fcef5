#pragma once

// Three single-precision floats: positions in world metres and unit normals of the
// volume meshing code, and whatever else wants a plain 12-byte vector. No arithmetic here:
// code whose results must be the same bits everywhere spells out its own order of
// operations.

namespace kemlin::math {

struct Float3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend bool operator==(const Float3&, const Float3&) = default;
};

static_assert(sizeof(Float3) == 12);

}  // namespace kemlin::math
