// 3-D simplex noise on 32-bit floats and wrapping 32-bit integers, written once in the
// common subset of C++ and GLSL (libs/shader_common): the
// geology veins and the cave walls sample it on the CPU and in shaders with the same bits.
// C++ includes it as a header (namespace kemlin::geology::shader); GLSL includes it with
// GL_GOOGLE_include_directive.
#ifndef KEMLIN_GEOLOGY_SIMPLEX_NOISE3_H
#define KEMLIN_GEOLOGY_SIMPLEX_NOISE3_H

#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
namespace kemlin::geology::shader {
using namespace kemlin::shader_common;
#endif

// floor(v) as an integer lattice coordinate. Values beyond the 32-bit range (and NaN) give 0:
// the conversion would be undefined, and such points lie far outside any world.
SC_FUNC int LatticeFloor(float v) {
  SC_PRECISE float f = floor(v);
  return (f >= -2147483648.0f && f < 2147483648.0f) ? int(f) : 0;
}

// Hash of the lattice point (a, b, c); the shift is arithmetic.
SC_FUNC int Simplex3Hash(int seed, int a, int b, int c) {
  int h = seed ^ int(uint(a) * 0xF797C5C7u) ^ int(uint(b) * 0x6C060C89u) ^ int(uint(c) * 0x465FD04Fu);
  h = int(uint(h) * 0xB7E0A5F5u);
  return h ^ (h >> 15);
}

// One corner's weighted gradient dot for the offset (u, v, w).
SC_FUNC float Simplex3Corner(int h, float u, float v, float w) {
  int m = h & 13;
  SC_PRECISE float first = m < 8 ? u : v;
  SC_PRECISE float second = m < 2 ? v : (m == 12 ? u : w);
  if ((h & 1) != 0) first = -first;
  if ((h & 2) != 0) second = -second;
  SC_PRECISE float dot = first + second;
  SC_PRECISE float a = 0.6f - ((u * u + v * v) + w * w);
  SC_PRECISE float weight = a > 0.0f ? a : 0.0f;
  weight = weight * weight;
  weight = weight * weight;
  SC_PRECISE float contribution = weight * dot;
  return contribution;
}

// The simplex value at (px, py, pz), in about -1..1.
SC_FUNC float SimplexNoise3(int seed, float px, float py, float pz) {
  SC_PRECISE float k = ((px + py) + pz) * 0.33333334f;
  SC_PRECISE float sx = px + k;
  SC_PRECISE float sy = py + k;
  SC_PRECISE float sz = pz + k;
  int i = LatticeFloor(sx);
  int j = LatticeFloor(sy);
  int l = LatticeFloor(sz);
  SC_PRECISE float x0 = sx - floor(sx);
  SC_PRECISE float y0 = sy - floor(sy);
  SC_PRECISE float z0 = sz - floor(sz);

  int xl = (x0 >= y0 && x0 >= z0) ? 1 : 0;
  int yl = (y0 > x0 && y0 >= z0) ? 1 : 0;
  int zl = (z0 > x0 && z0 > y0) ? 1 : 0;
  int xs = (x0 < y0 && x0 < z0) ? 1 : 0;
  int ys = (x0 >= y0 && y0 < z0) ? 1 : 0;
  int zs = (x0 >= z0 && y0 >= z0) ? 1 : 0;

  SC_PRECISE float g = ((x0 + y0) + z0) * -0.5f;
  x0 = x0 + g;
  y0 = y0 + g;
  z0 = z0 + g;

  SC_PRECISE float u1 = (x0 + 0.5f) - float(xl);
  SC_PRECISE float v1 = (y0 + 0.5f) - float(yl);
  SC_PRECISE float w1 = (z0 + 0.5f) - float(zl);
  SC_PRECISE float u2 = x0 + float(xs);
  SC_PRECISE float v2 = y0 + float(ys);
  SC_PRECISE float w2 = z0 + float(zs);
  SC_PRECISE float u3 = x0 + 0.5f;
  SC_PRECISE float v3 = y0 + 0.5f;
  SC_PRECISE float w3 = z0 + 0.5f;

  int i1 = int(uint(i) + uint(1 - xs));
  int j1 = int(uint(j) + uint(1 - ys));
  int l1 = int(uint(l) + uint(1 - zs));
  SC_PRECISE float c0 = Simplex3Corner(Simplex3Hash(seed, i, j, l), x0, y0, z0);
  SC_PRECISE float c1 = Simplex3Corner(
      Simplex3Hash(seed, int(uint(i) + uint(xl)), int(uint(j) + uint(yl)), int(uint(l) + uint(zl))), u1, v1, w1);
  SC_PRECISE float c2 = Simplex3Corner(Simplex3Hash(seed, i1, j1, l1), u2, v2, w2);
  SC_PRECISE float c3 = Simplex3Corner(
      Simplex3Hash(seed, int(uint(i) + 1u), int(uint(j) + 1u), int(uint(l) + 1u)), u3, v3, w3);
  SC_PRECISE float sum = ((c0 + c1) + c2) + c3;
  SC_PRECISE float result = (sum + 0.0305864f) * 32.694271f - 1.0f;
  return result;
}

#ifdef __cplusplus
}  // namespace kemlin::geology::shader
#endif
#endif
