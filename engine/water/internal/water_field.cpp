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

namespace {

// Four floats at a time with GCC's vector extensions (SSE2 on x86-64): every path is
// computed and the right one selected, so mixed inputs cost no mispredicted branches.
using U4 = std::uint32_t __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using F4 = float __attribute__((vector_size(16)));

U4 HalfBits(F4 value) {
  const U4 bits = reinterpret_cast<U4>(value);
  const U4 sign = (bits >> 16) & 0x8000u;
  // Magnitudes fit in 31 bits: signed compares (one instruction each on SSE2) are exact.
  I4 magnitude = reinterpret_cast<I4>(bits & 0x7fffffffu);
  const I4 nan = magnitude > 0x7f800000;
  // Clamped to the largest finite half, 65504 (infinities included).
  magnitude = magnitude > 0x477fe000 ? I4{0x477fe000, 0x477fe000, 0x477fe000, 0x477fe000} : magnitude;
  // Normal: rebias the exponent and round the 13 dropped bits to nearest, ties to even.
  const U4 m = reinterpret_cast<U4>(magnitude);
  const U4 normal = (m - ((127u - 15u) << 23) + 0xfffu + ((m >> 13) & 1u)) >> 13;
  // Below the smallest normal half: adding 0.5 lines the half's subnormal step up with the
  // float's last mantissa bit, so the float adder rounds to nearest even for us.
  const F4 shifted = reinterpret_cast<F4>(magnitude) + 0.5f;
  const U4 subnormal = reinterpret_cast<U4>(shifted) - 0x3f000000u;
  U4 out = magnitude < 0x38800000 ? subnormal : normal;
  out = nan ? U4{0x7e00u, 0x7e00u, 0x7e00u, 0x7e00u} : out;
  return sign | out;
}

}  // namespace

std::uint16_t FloatToHalf(float value) {
  const U4 h = HalfBits(F4{value, 0.0f, 0.0f, 0.0f});
  return static_cast<std::uint16_t>(h[0]);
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
  std::size_t i = 0;
  // Four texels a step: each channel converted four at a time, then interleaved.
  for (; i + 4 <= n; i += 4) {
    F4 s4, d4, f0, f1;
    std::memcpy(&s4, surface + i, 16);
    std::memcpy(&d4, depth + i, 16);
    std::memcpy(&f0, flow + i, 16);
    std::memcpy(&f1, flow + i + 2, 16);
    d4 = d4 > 0.0f ? d4 : F4{};  // 0, negative and NaN all give 0
    // Halves fill only the low 16 bits of their words: pairs are joined with a shift and an or.
    const U4 sd = HalfBits(s4) | (HalfBits(d4) << 16);
    const U4 h0 = HalfBits(f0);
    const U4 h1 = HalfBits(f1);
    const U4 xz = __builtin_shufflevector(h0, h1, 0, 2, 4, 6) | (__builtin_shufflevector(h0, h1, 1, 3, 5, 7) << 16);
    const U4 lo = __builtin_shufflevector(sd, xz, 0, 4, 1, 5);
    const U4 hi = __builtin_shufflevector(sd, xz, 2, 6, 3, 7);
    std::memcpy(texels + i * 8, &lo, 16);
    std::memcpy(texels + i * 8 + 16, &hi, 16);
  }
  for (; i < n; ++i) {
    const float d = depth[i] > 0.0f ? depth[i] : 0.0f;  // 0, negative and NaN all give 0
    const U4 h = HalfBits(F4{surface[i], d, flow[i].x, flow[i].z});
    const std::uint16_t packed[4] = {static_cast<std::uint16_t>(h[0]), static_cast<std::uint16_t>(h[1]),
                                     static_cast<std::uint16_t>(h[2]), static_cast<std::uint16_t>(h[3])};
    std::memcpy(texels + i * 8, packed, 8);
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
