// 3-D simplex noise on 32-bit floats and wrapping 32-bit integers, written once in the
// common subset of C++ and GLSL (the conventions of libs/knoise/api/relief_noise.h): the
// geology veins and the cave walls sample it on the CPU and in shaders with the same bits.
// C++ includes it as a header (namespace kemlin::geology::shader); GLSL includes it with
// GL_GOOGLE_include_directive.
#ifndef KEMLIN_GEOLOGY_SIMPLEX_NOISE3_H
#define KEMLIN_GEOLOGY_SIMPLEX_NOISE3_H

#ifdef __cplusplus
#include <cmath>
#include <cstdint>
namespace kemlin::geology::shader {
using uint = std::uint32_t;
using std::floor;
#define KS_PRECISE
#define KS_FUNC inline
#else
#define KS_PRECISE precise
#define KS_FUNC
#endif

// floor(v) as an integer lattice coordinate. Values beyond the 32-bit range (and NaN) give 0:
// the conversion would be undefined, and such points lie far outside any world.
KS_FUNC int LatticeFloor(float v) {
  KS_PRECISE float f = floor(v);
  return (f >= -2147483648.0f && f < 2147483648.0f) ? int(f) : 0;
}

// Hash of the lattice point (a, b, c); the shift is arithmetic.
KS_FUNC int Simplex3Hash(int seed, int a, int b, int c) {
  int h = seed ^ int(uint(a) * 0xF797C5C7u) ^ int(uint(b) * 0x6C060C89u) ^ int(uint(c) * 0x465FD04Fu);
  h = int(uint(h) * 0xB7E0A5F5u);
  return h ^ (h >> 15);
}

// One corner's weighted gradient dot for the offset (u, v, w).
KS_FUNC float Simplex3Corner(int h, float u, float v, float w) {
  int m = h & 13;
  KS_PRECISE float first = m < 8 ? u : v;
  KS_PRECISE float second = m < 2 ? v : (m == 12 ? u : w);
  if ((h & 1) != 0) first = -first;
  if ((h & 2) != 0) second = -second;
  KS_PRECISE float dot = first + second;
  KS_PRECISE float a = 0.6f - ((u * u + v * v) + w * w);
  KS_PRECISE float weight = a > 0.0f ? a : 0.0f;
  weight = weight * weight;
  weight = weight * weight;
  KS_PRECISE float contribution = weight * dot;
  return contribution;
}

// The simplex value at (px, py, pz), in about -1..1.
KS_FUNC float SimplexNoise3(int seed, float px, float py, float pz) {
  KS_PRECISE float k = ((px + py) + pz) * 0.33333334f;
  KS_PRECISE float sx = px + k;
  KS_PRECISE float sy = py + k;
  KS_PRECISE float sz = pz + k;
  int i = LatticeFloor(sx);
  int j = LatticeFloor(sy);
  int l = LatticeFloor(sz);
  KS_PRECISE float x0 = sx - floor(sx);
  KS_PRECISE float y0 = sy - floor(sy);
  KS_PRECISE float z0 = sz - floor(sz);

  int xl = (x0 >= y0 && x0 >= z0) ? 1 : 0;
  int yl = (y0 > x0 && y0 >= z0) ? 1 : 0;
  int zl = (z0 > x0 && z0 > y0) ? 1 : 0;
  int xs = (x0 < y0 && x0 < z0) ? 1 : 0;
  int ys = (x0 >= y0 && y0 < z0) ? 1 : 0;
  int zs = (x0 >= z0 && y0 >= z0) ? 1 : 0;

  KS_PRECISE float g = ((x0 + y0) + z0) * -0.5f;
  x0 = x0 + g;
  y0 = y0 + g;
  z0 = z0 + g;

  KS_PRECISE float u1 = (x0 + 0.5f) - float(xl);
  KS_PRECISE float v1 = (y0 + 0.5f) - float(yl);
  KS_PRECISE float w1 = (z0 + 0.5f) - float(zl);
  KS_PRECISE float u2 = x0 + float(xs);
  KS_PRECISE float v2 = y0 + float(ys);
  KS_PRECISE float w2 = z0 + float(zs);
  KS_PRECISE float u3 = x0 + 0.5f;
  KS_PRECISE float v3 = y0 + 0.5f;
  KS_PRECISE float w3 = z0 + 0.5f;

  int i1 = int(uint(i) + uint(1 - xs));
  int j1 = int(uint(j) + uint(1 - ys));
  int l1 = int(uint(l) + uint(1 - zs));
  KS_PRECISE float c0 = Simplex3Corner(Simplex3Hash(seed, i, j, l), x0, y0, z0);
  KS_PRECISE float c1 = Simplex3Corner(
      Simplex3Hash(seed, int(uint(i) + uint(xl)), int(uint(j) + uint(yl)), int(uint(l) + uint(zl))), u1, v1, w1);
  KS_PRECISE float c2 = Simplex3Corner(Simplex3Hash(seed, i1, j1, l1), u2, v2, w2);
  KS_PRECISE float c3 = Simplex3Corner(
      Simplex3Hash(seed, int(uint(i) + 1u), int(uint(j) + 1u), int(uint(l) + 1u)), u3, v3, w3);
  KS_PRECISE float sum = ((c0 + c1) + c2) + c3;
  KS_PRECISE float result = (sum + 0.0305864f) * 32.694271f - 1.0f;
  return result;
}

#ifdef __cplusplus
}  // namespace kemlin::geology::shader
#endif
#undef KS_PRECISE
#undef KS_FUNC
#endif
