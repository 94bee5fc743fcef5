#pragma once

// The surface module's two data files: the quality table of the surface textures and the
// fade times of the marks.

#include <cstdint>

#include "engine/surface/api/surface.h"

namespace kemlin::surface {

struct SurfaceTierRow {
  std::uint32_t resolution = 512;  // a multiple of 32, at least 32
  std::uint32_t max_uploads = 32;
};

// The quality row for a tier (the highest row not above it, else the lowest row).
SurfaceTierRow ReadSurfaceTierRow(std::uint8_t tier);

// A texture side floored to a multiple of 32, at least 32.
std::uint32_t SurfaceResolution(std::uint32_t value);

// The per-second rates from the current fade times; a time that is 0, negative or not a
// number gives a rate of 0 (never fades).
SurfaceRates SurfaceRatesFromFade();

}  // namespace kemlin::surface
