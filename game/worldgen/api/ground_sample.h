#pragma once

// What the ground is like at a point: ground and water heights, water kind, the liquid's
// matter and the river flow.

#include <cstdint>

namespace kemlin::worldgen {

struct ErosionMap;
struct ErosionSettings;

struct GroundSample {
  std::uint8_t water = 0;    // WaterKind
  std::uint64_t matter = 0;  // name hash of the liquid; 0 when dry
  std::int32_t water_level_cm = 0;
  std::int32_t ground_cm = 0;
  float flow[2] = {0.0f, 0.0f};  // m/s along x and z; 0 when dry
};
static_assert(sizeof(GroundSample) == 32);

// Completes a sample of ground height `ground_cm` at whole metres (ix, iz) and exact
// position (x, z).
GroundSample FillGroundSample(const ErosionMap& map, const ErosionSettings& settings, std::int32_t ground_cm,
                              std::int32_t ix, std::int32_t iz, double x, double z);

// base + the noise value × scale rounded half away from zero (0 when that does not fit),
// summed in wrapping 32-bit arithmetic: the relief height of the CPU paths.
std::int32_t ReliefHeightCm(float noise, std::int32_t base_height_cm, std::int32_t height_scale_cm);

}  // namespace kemlin::worldgen
