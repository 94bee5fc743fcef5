#pragma once

// The terrain's ground materials: with a renderer, synthesizes the six ground layers from
// the material look, uploads them as two texture arrays and hands the terrain layer slot 1
// its `MaterialLayer` record; follows the quality tier. Without a renderer it stays inert.

namespace kecs {
class world;
}

namespace kemlin::terrain::materials {

struct Materials {
  explicit Materials(kecs::world& world);
};

}  // namespace kemlin::terrain::materials
