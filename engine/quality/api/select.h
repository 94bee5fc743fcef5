#pragma once

// The quality module: chooses the run's tier once, while it is imported. A forced tier
// wins; otherwise the GPU's features and the GPU database give a tier, and a tier
// remembered for the same adapter in quality.txt (per-user data folder) takes precedence,
// capped by the features.

namespace kecs {
class world;
}

namespace kemlin::quality {

struct Select {
  explicit Select(kecs::world& world);
};

}  // namespace kemlin::quality
