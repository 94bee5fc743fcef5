// The height of one terrain sample: the erosion correction's cubic B-spline and the
// per-sample body of the height-cell kernel, written once in the common subset of C++ and
// GLSL (libs/shader_common; libs/knoise/api/relief_noise.h) so that the CPU kernel and a
// compute shader produce the same bits.
//
// The erosion grid is read through KW_GRID(index). In C++ the functions take the grid as
// their first argument; a GLSL includer defines `int KemlinErosionDelta(int index)`
// (reading its buffer) before including this header, and the functions take no grid.
#ifndef KEMLIN_WORLDGEN_TERRAIN_HEIGHT_BODY_H
#define KEMLIN_WORLDGEN_TERRAIN_HEIGHT_BODY_H

#include "libs/knoise/api/relief_noise.h"
#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
#include <cstdint>
namespace kemlin::worldgen::shader {
using namespace kemlin::shader_common;
using knoise::shader::ScaleRelief;
using knoise::shader::TerrainRelief;
using knoise::shader::WrapAdd;
#define KW_GRID_ARG const std::int32_t *grid,
#define KW_GRID_PASS grid,
#define KW_GRID(index) grid[index]
#else
#define KW_GRID_ARG
#define KW_GRID_PASS
#define KW_GRID(index) KemlinErosionDelta(index)
#endif

SC_FUNC int WrapMul(int a, int b) { return int(uint(a) * uint(b)); }

// Weight k (0 … 3) of the cubic B-spline at fraction f / 16, scaled by 4096 · 6.
SC_FUNC int BSplineWeight(int f, int k) {
  int f2 = f * f;
  int f3 = f2 * f;
  if (k == 0) return (16 - f) * (16 - f) * (16 - f);
  if (k == 1) return 3 * f3 - 96 * f2 + 16384;
  if (k == 2) return -3 * f3 + 48 * f2 + 768 * f + 4096;
  return f3;
}

// One grid row filtered along x, scaled back by 4096 (arithmetic shift).
SC_FUNC int BSplineRow(KW_GRID_ARG int row, int i, int fx) {
  int n = 513;
  int base = row * n;
  int sum = WrapMul(BSplineWeight(fx, 0), KW_GRID(base + max(i - 1, 0)));
  sum = WrapAdd(sum, WrapMul(BSplineWeight(fx, 1), KW_GRID(base + i)));
  sum = WrapAdd(sum, WrapMul(BSplineWeight(fx, 2), KW_GRID(base + min(i + 1, n - 1))));
  sum = WrapAdd(sum, WrapMul(BSplineWeight(fx, 3), KW_GRID(base + min(i + 2, n - 1))));
  return sum >> 12;
}

// The erosion grid (513 × 513 at 16 m from −4096) read at the whole-metre point (x, z) with
// the integer cubic B-spline, clamped to the grid, rounded half away from zero.
SC_FUNC int SampleBSpline(KW_GRID_ARG int x, int z) {
  int n = 513;
  int big_x = clamp(x, -4096, 4096) + 4096;
  int big_z = clamp(z, -4096, 4096) + 4096;
  int i = big_x >> 4;
  int j = big_z >> 4;
  int fx = big_x & 15;
  int fz = big_z & 15;
  int t = WrapMul(BSplineWeight(fz, 0), BSplineRow(KW_GRID_PASS max(j - 1, 0), i, fx));
  t = WrapAdd(t, WrapMul(BSplineWeight(fz, 1), BSplineRow(KW_GRID_PASS j, i, fx)));
  t = WrapAdd(t, WrapMul(BSplineWeight(fz, 2), BSplineRow(KW_GRID_PASS min(j + 1, n - 1), i, fx)));
  t = WrapAdd(t, WrapMul(BSplineWeight(fz, 3), BSplineRow(KW_GRID_PASS min(j + 2, n - 1), i, fx)));
  // Divide the magnitude: signed division of negative values is not portable to shaders.
  uint magnitude = t < 0 ? 0u - uint(t) : uint(t);
  uint quotient = (magnitude + 73728u) / 147456u;
  return t < 0 ? int(0u - quotient) : int(quotient);
}

// origin + step · index formed exactly (64 bits as two words): true when it lies within
// −4096 … 4096, with the position in `position`. A far origin plus its steps must not wrap
// back onto the island.
SC_FUNC bool AxisInside(int origin, int step, int index, SC_OUT(int) position) {
  int high = 0;
  int low = 0;
  imulExtended(step, index, high, low);
  uint sum = uint(low) + uint(origin);
  uint carry = sum < uint(low) ? 1u : 0u;
  uint top = uint(high) + carry + (origin < 0 ? 0xFFFFFFFFu : 0u);
  position = int(sum);
  if (top == 0u) return sum <= 4096u;
  if (top == 0xFFFFFFFFu) return sum >= 0xFFFFF000u;
  return false;
}

// Height in cm of sample `index` (column index mod 65, row index div 65) of a cell with
// the given origin and step: outside −4096 … 4096 the outside ground (grid value 263,169),
// else base + erosion correction + the relief scaled exactly.
SC_FUNC int TerrainHeightSample(KW_GRID_ARG int noise_seed, int base_height_cm, int height_scale_cm, int origin_x,
                                int origin_z, int step, uint index) {
  int col = int(index % 65u);
  int row = int(index / 65u);
  int x = 0;
  int z = 0;
  bool inside_x = AxisInside(origin_x, step, col, x);
  bool inside_z = AxisInside(origin_z, step, row, z);
  if (!inside_x || !inside_z) return KW_GRID(263169);
  SC_PRECISE float v = TerrainRelief(noise_seed, float(x), float(z));
  int s = ScaleRelief(v, height_scale_cm);
  return int(uint(base_height_cm) + uint(SampleBSpline(KW_GRID_PASS x, z)) + uint(s));
}

#ifdef __cplusplus
}  // namespace kemlin::worldgen::shader
#endif
#undef KW_GRID_ARG
#undef KW_GRID_PASS
#undef KW_GRID
#endif
