// One texel of a layer's pattern, before shading; exposed for the synthesis's tests.
#pragma once

#include "game/terrain/materials/api/look.h"

namespace kemlin::terrain::materials {

struct PatternTexel {
  Rgb colour;  // linear
  float height = 0;
  float roughness = 1;
};

// The pattern of `layer` at tile coordinates (u, v); one tile is 0..1 in both.
PatternTexel EvaluatePattern(const GroundParams& layer, float u, float v);

}  // namespace kemlin::terrain::materials
