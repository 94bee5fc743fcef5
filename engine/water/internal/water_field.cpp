#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/water/api/water_field.h"

namespace kemlin::water {

bool WaterGrid::Valid() const {
  if (size_x <= 1 || size_z <= 1 || !(cell > 0.0f) || liquids.empty()) return false;
  const std::uint64_t n = static_cast<std::uint64_t>(size_x) * size_z;
  return surface.size() == n && depth.size() == n && flow.size() == n && liquid_index.size() == n;
}

std::uint64_t LiquidIdentity(std::span<const char> name) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : name) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

UploadExtentValue UploadExtent(const WaterGrid* grid) {
  if (grid == nullptr || !grid->Valid()) return {};
  return {grid->size_x, grid->size_z};
}

std::uint16_t FloatToHalf(float value) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  std::uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude > 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7e00u);  // NaN
  // Clamped to the largest finite half, 65504 (infinities included).
  if (magnitude > 0x477fe000u) magnitude = 0x477fe000u;
  std::uint32_t out;
  if (magnitude < 0x38800000u) {
    // Below the smallest normal half: adding 0.5 lines the half's subnormal step up with the
    // float's last mantissa bit, so the float adder rounds to nearest even for us.
    const float shifted = std::bit_cast<float>(magnitude) + 0.5f;
    out = std::bit_cast<std::uint32_t>(shifted) - 0x3f000000u;
  } else {
    // Rebias the exponent and round the 13 dropped bits to nearest, ties to even.
    const std::uint32_t odd = (magnitude >> 13) & 1u;
    out = (magnitude - ((127u - 15u) << 23) + 0xfffu + odd) >> 13;
  }
  return static_cast<std::uint16_t>(sign | out);
}

void PackTexelsInto(const WaterGrid* grid, std::span<std::byte> out) {
  if (grid == nullptr || !grid->Valid()) {
    std::memset(out.data(), 0, std::min<std::size_t>(out.size(), 8));
    return;
  }
  const std::size_t n = grid->surface.size();
  if (out.size() < n * 8) return;
  const float* surface = grid->surface.data();
  const float* depth = grid->depth.data();
  const WaterFlow* flow = grid->flow.data();
  auto* texels = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t i = 0; i < n; ++i) {
    const float d = depth[i] > 0.0f ? depth[i] : 0.0f;  // 0, negative and NaN all give 0
    const std::uint16_t h[4] = {FloatToHalf(surface[i]), FloatToHalf(d), FloatToHalf(flow[i].x),
                                FloatToHalf(flow[i].z)};
    std::memcpy(texels + i * 8, h, 8);
  }
}

std::vector<std::byte> PackTexels(const WaterGrid* grid) {
  const UploadExtentValue extent = UploadExtent(grid);
  std::vector<std::byte> out(static_cast<std::size_t>(extent.width) * extent.height * 8);
  PackTexelsInto(grid, out);
  return out;
}

WaterSample SampleWater(const WaterGrid& grid, double x, double z) {
  if (!grid.Valid()) return {};
  const double u = (x - grid.origin_x) / static_cast<double>(grid.cell);
  const double v = (z - grid.origin_z) / static_cast<double>(grid.cell);
  if (!(u >= 0.0) || !(v >= 0.0) || u > static_cast<double>(grid.size_x - 1) ||
      v > static_cast<double>(grid.size_z - 1)) {
    return grid.outside;
  }
  const std::uint32_t i = std::min(static_cast<std::uint32_t>(u), grid.size_x - 2);
  const std::uint32_t j = std::min(static_cast<std::uint32_t>(v), grid.size_z - 2);
  const double fu = u - i;
  const double fv = v - j;
  const float su = static_cast<float>(fu);
  const float sv = static_cast<float>(fv);
  const std::size_t a = static_cast<std::size_t>(j) * grid.size_x + i;
  const std::size_t b = a + grid.size_x;
  const auto lerp2 = [&](auto get) {
    const float r0 = get(a) + (get(a + 1) - get(a)) * su;
    const float r1 = get(b) + (get(b + 1) - get(b)) * su;
    return r0 + (r1 - r0) * sv;
  };
  WaterSample out;
  out.surface = lerp2([&](std::size_t k) { return grid.surface[k]; });
  const float depth = lerp2([&](std::size_t k) { return grid.depth[k]; });
  out.depth = depth < 0.0f ? 0.0f : depth;
  out.flow_x = lerp2([&](std::size_t k) { return grid.flow[k].x; });
  out.flow_z = lerp2([&](std::size_t k) { return grid.flow[k].z; });
  if (out.depth > 0.0f) {
    constexpr double kHalf = 0.4999999850988388;  // 0.5 − 2^−26
    const std::size_t ni = fu < kHalf ? i : i + 1;
    const std::size_t nj = fv < kHalf ? j : j + 1;
    const std::uint8_t index = grid.liquid_index[nj * grid.size_x + ni];
    out.liquid = index < grid.liquids.size() ? grid.liquids[index] : 0;
  }
  return out;
}

}  // namespace kemlin::water
