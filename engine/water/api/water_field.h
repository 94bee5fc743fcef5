#pragma once

// The world's standing water as one regular grid: per sample the water surface height,
// the depth above the ground, the surface flow and the liquid. A published grid is
// immutable and shared by reference count; readers test Valid() first and treat a null
// or invalid grid as no water.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kemlin::water {

// The water at one point.
struct WaterSample {
  std::uint64_t liquid = 0;  // FNV-1a 64 of the liquid's matter name; 0 none
  float surface = 0;         // metres
  float depth = 0;           // metres above the ground
  float flow_x = 0;
  float flow_z = 0;
};

struct WaterFlow {
  float x = 0;
  float z = 0;
};

struct UploadExtentValue {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  friend bool operator==(const UploadExtentValue&, const UploadExtentValue&) = default;
};

// Sample (i, j) lies at (origin_x + i·cell, origin_z + j·cell) and is element j·size_x + i.
struct WaterGrid {
  double origin_x = 0;
  double origin_z = 0;
  float cell = 1.0f;
  std::uint32_t size_x = 0;
  std::uint32_t size_z = 0;
  std::vector<float> surface;  // for a dry sample: the water level there, at or below the ground
  std::vector<float> depth;
  std::vector<WaterFlow> flow;
  std::vector<std::uint8_t> liquid_index;     // into liquids
  std::vector<std::uint64_t> liquids = {0};   // entry 0 is "no liquid"; at most 256
  WaterSample outside;                        // reported anywhere off the grid
  std::uint64_t source_hash = 0;              // content hash of the erosion map it came from

  bool Valid() const;
};

using WaterGridRef = std::shared_ptr<const WaterGrid>;

// ECS singleton (Derived): null means no water is known.
struct WaterField {
  WaterGridRef grid;
};

// The liquid identity of a matter name.
std::uint64_t LiquidIdentity(std::span<const char> name);

// {size_x, size_z} of a valid grid, else {1, 1}.
UploadExtentValue UploadExtent(const WaterGrid* grid);

// The grid's texels (RGBA half: surface, depth > 0 else 0, flow x, flow z), rows of size_x
// texels; an invalid or missing grid gives one texel of 8 zero bytes.
std::vector<std::byte> PackTexels(const WaterGrid* grid);
// Into `out`, which must hold UploadExtent(grid) width × height × 8 bytes.
void PackTexelsInto(const WaterGrid* grid, std::span<std::byte> out);

// IEEE half of a float: clamped to ±65504 unless NaN, rounded to nearest even, subnormals
// kept, NaN as 0x7E00 with the input's sign.
std::uint16_t FloatToHalf(float value);

// The water at world (x, z): bilinear inside the grid, the `outside` record off it, all
// zero for an invalid grid.
WaterSample SampleWater(const WaterGrid& grid, double x, double z);

}  // namespace kemlin::water
