// The ground layer textures, synthesized on the CPU from the compiled look's patterns:
// one 256 x 256 slice per layer with its nine mips, albedo (sRGB colour, height in alpha)
// and normal (normal x, y, roughness, cavity).
#pragma once

#include "game/terrain/materials/api/look.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kemlin::terrain::materials {

inline constexpr std::uint32_t kLayerSize = 256;
inline constexpr std::uint32_t kLayerMips = 9;
inline constexpr std::size_t kSliceBytes = 349'524;
// Byte offset of mip j inside a slice; mip j is (256 >> j) squared texels of 4 bytes.
inline constexpr std::size_t kMipOffsets[kLayerMips] = {0,       262'144, 327'680, 344'064, 348'160,
                                                        349'184, 349'440, 349'504, 349'520};

struct LayerTextures {
  std::uint32_t layer_count = 0;
  std::vector<std::uint8_t> albedo;  // layer_count slices
  std::vector<std::uint8_t> normal;
};

struct WorleyResult {
  float f1;
  float f2;
  std::uint32_t id;  // hash of the nearest feature point's cell
};

std::uint32_t TileHash(std::uint32_t x, std::uint32_t y, std::uint32_t seed);
// Value noise in [0, 1) with periods pa and pb lattice cells.
float TileValueNoise(float a, float b, std::uint32_t pa, std::uint32_t pb, std::uint32_t seed);
// Cellular distances in cells, for x, y in tile units and n cells across the tile.
WorleyResult Worley(float x, float y, std::uint32_t n, std::uint32_t seed);

void SynthesizeLayers(LayerTextures& out, const GroundParams* layers, std::size_t count, float cavity_strength,
                      float cavity_min);

}  // namespace kemlin::terrain::materials
