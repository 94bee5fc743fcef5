// The relief noise arithmetic, written once in the common subset of C++ and GLSL so that
// the CPU library, the CPU height kernel and the terrain shaders compute the same bits.
// C++ includes it as a header; GLSL includes it with GL_GOOGLE_include_directive.
//
// Written in libs/shader_common's subset. Float literals carry `f`; products of 32-bit
// integers go through uint so that they wrap; every float result lands in an SC_PRECISE
// variable so that no shader compiler fuses or reorders the operations (the C++ build has
// contraction off).
#ifndef KEMLIN_KNOISE_RELIEF_NOISE_H
#define KEMLIN_KNOISE_RELIEF_NOISE_H

#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
namespace kemlin::knoise::shader {
using namespace kemlin::shader_common;
#endif

// Parameters of one 2-D simplex evaluation.
struct SimplexParams {
  float frequency;
  int seed_offset;
  float output_min;
  float output_range;
};

// The one way shared lines build a SimplexParams.
SC_FUNC SimplexParams MakeSimplexParams(float frequency, int seed_offset, float output_min, float output_range) {
  SimplexParams p;
  p.frequency = frequency;
  p.seed_offset = seed_offset;
  p.output_min = output_min;
  p.output_range = output_range;
  return p;
}

// A domain-warp fractal (independent octaves) of a simplex domain warp over an fBm of
// simplex noise. Octave counts, gains and lacunarities of both fractals are members so a
// decoded node tree can carry other values than the terrain's.
struct ReliefParams {
  int warp_octaves;
  float warp_gain;
  float warp_lacunarity;
  float warp_weighted_strength;
  float warp_frequency;
  int warp_seed_offset;
  float warp_amplitude;
  float warp_x_scale;
  float warp_z_scale;
  int fbm_octaves;
  float fbm_gain;
  float fbm_lacunarity;
  float fbm_weighted_strength;
  SimplexParams simplex;
};

SC_FUNC int WrapAdd(int a, int b) { return int(uint(a) + uint(b)); }

// Hash of one simplex corner; the shift is arithmetic.
SC_FUNC int CornerHash(int hx, int hz, int seed) {
  int h = int(uint(hx ^ hz ^ seed) * 0xB7E0A5F5u);
  return h ^ (h >> 15);
}

// The three corners of the simplex cell holding (xf, zf): offsets, falloff weights (to the
// fourth power) and corner hashes under seed `s`, shared by the noise and the warp.
struct SimplexCorners {
  float x0;
  float z0;
  float x1;
  float z1;
  float x2;
  float z2;
  float w0;
  float w1;
  float w2;
  int h0;
  int h1;
  int h2;
};

SC_FUNC SimplexCorners SimplexCornersAt(int s, float xf, float zf) {
  SC_PRECISE float t = (xf + zf) * 0.36602542f;
  SC_PRECISE float xs = xf + t;
  SC_PRECISE float zs = t + zf;
  SC_PRECISE float fi = floor(xs);
  SC_PRECISE float fj = floor(zs);
  SC_PRECISE float xi = xs - fi;
  SC_PRECISE float zi = zs - fj;
  int hx = int(uint(int(fi)) * 0xF797C5C7u);
  int hz = int(uint(int(fj)) * 0x6C060C89u);

  SC_PRECISE float t2 = (xi + zi) * -0.21132487f;
  SC_PRECISE float x0 = xi + t2;
  SC_PRECISE float z0 = zi + t2;
  SC_PRECISE float x1;
  SC_PRECISE float z1;
  int hx1 = hx;
  int hz1 = hz;
  if (xi >= zi) {
    x1 = x0 - 0.7886751f;
    z1 = (z0 + 1.0f) - 0.7886751f;
    hx1 = WrapAdd(hx, int(0xF797C5C7u));
  } else {
    x1 = (x0 + 1.0f) - 0.7886751f;
    z1 = z0 - 0.7886751f;
    hz1 = WrapAdd(hz, int(0x6C060C89u));
  }
  SC_PRECISE float x2 = x0 - 0.57735026f;
  SC_PRECISE float z2 = z0 - 0.57735026f;

  SC_PRECISE float a0 = (0.5f - z0 * z0) - x0 * x0;
  SC_PRECISE float a1 = (0.5f - z1 * z1) - x1 * x1;
  SC_PRECISE float a2 = (t2 * -3.1547005f - 0.6666667f) + a0;
  SC_PRECISE float w0 = max(a0, 0.0f);
  SC_PRECISE float w1 = max(a1, 0.0f);
  SC_PRECISE float w2 = max(a2, 0.0f);
  w0 = w0 * w0;
  w0 = w0 * w0;
  w1 = w1 * w1;
  w1 = w1 * w1;
  w2 = w2 * w2;
  w2 = w2 * w2;

  int h0 = CornerHash(hx, hz, s);
  int h1 = CornerHash(hx1, hz1, s);
  int h2 = CornerHash(WrapAdd(hx, int(0xF797C5C7u)), WrapAdd(hz, int(0x6C060C89u)), s);

  SimplexCorners c;
  c.x0 = x0;
  c.z0 = z0;
  c.x1 = x1;
  c.z1 = z1;
  c.x2 = x2;
  c.z2 = z2;
  c.w0 = w0;
  c.w1 = w1;
  c.w2 = w2;
  c.h0 = h0;
  c.h1 = h1;
  c.h2 = h2;
  return c;
}

SC_FUNC float SimplexNoise2(SimplexParams params, int seed, float x, float z) {
  SC_PRECISE float xf = x * params.frequency;
  SC_PRECISE float zf = z * params.frequency;
  int s = WrapAdd(seed, params.seed_offset);

  SimplexCorners c = SimplexCornersAt(s, xf, zf);
  SC_PRECISE float x0 = c.x0;
  SC_PRECISE float z0 = c.z0;
  SC_PRECISE float x1 = c.x1;
  SC_PRECISE float z1 = c.z1;
  SC_PRECISE float x2 = c.x2;
  SC_PRECISE float z2 = c.z2;
  SC_PRECISE float w0 = c.w0;
  SC_PRECISE float w1 = c.w1;
  SC_PRECISE float w2 = c.w2;
  int h0 = c.h0;
  int h1 = c.h1;
  int h2 = c.h2;

  SC_PRECISE float sx0 = (h0 & 1) != 0 ? -x0 : x0;
  SC_PRECISE float sz0 = (h0 & 2) != 0 ? -z0 : z0;
  SC_PRECISE float v0 = (h0 & 4) != 0 ? sz0 * 2.4142137f + sx0 : sx0 * 2.4142137f + sz0;
  SC_PRECISE float sx1 = (h1 & 1) != 0 ? -x1 : x1;
  SC_PRECISE float sz1 = (h1 & 2) != 0 ? -z1 : z1;
  SC_PRECISE float v1 = (h1 & 4) != 0 ? sz1 * 2.4142137f + sx1 : sx1 * 2.4142137f + sz1;
  SC_PRECISE float sx2 = (h2 & 1) != 0 ? -x2 : x2;
  SC_PRECISE float sz2 = (h2 & 2) != 0 ? -z2 : z2;
  SC_PRECISE float v2 = (h2 & 4) != 0 ? sz2 * 2.4142137f + sx2 : sx2 * 2.4142137f + sz2;

  SC_PRECISE float n0 = w0 * v0;
  SC_PRECISE float n1 = w1 * v1;
  SC_PRECISE float n2 = w2 * v2;
  SC_PRECISE float sum = (n2 + n1) + n0;
  SC_PRECISE float result = (sum + 0.026120808f) * (params.output_range * 19.141827f) + params.output_min;
  return result;
}

// Gradient of a warp corner: the x and z components with their signs.
SC_FUNC float WarpGradientX(int h) {
  uint u = uint(h) >> 1u;
  uint v = 3u * u;
  uint idx = v >> 30u;
  SC_PRECISE float b = (v & 0x80000000u) == 0u ? 0.36602542f : 0.0f;
  SC_PRECISE float g = idx == 0u ? b : b + 1.0f;
  return ((24u * u) & 0x80000000u) != 0u ? -g : g;
}

SC_FUNC float WarpGradientZ(int h) {
  uint u = uint(h) >> 1u;
  uint v = 3u * u;
  uint idx = v >> 30u;
  SC_PRECISE float b = (v & 0x80000000u) == 0u ? 0.36602542f : 0.0f;
  SC_PRECISE float g = idx == 1u ? b : b + 1.0f;
  return ((12u * u) & 0x80000000u) != 0u ? -g : g;
}

// One warp octave at the scaled point (px, pz): adds its displacement to (wx, wz) and
// returns the squared length of the displacement before the amplitude.
SC_FUNC float WarpSimplex2(int seed, int seed_offset, float x_scale, float z_scale, float amplitude, float px,
                   float pz, SC_INOUT(float) wx, SC_INOUT(float) wz) {
  int s = WrapAdd(seed, seed_offset);
  SimplexCorners c = SimplexCornersAt(s, px, pz);
  SC_PRECISE float x0 = c.x0;
  SC_PRECISE float z0 = c.z0;
  SC_PRECISE float x1 = c.x1;
  SC_PRECISE float z1 = c.z1;
  SC_PRECISE float x2 = c.x2;
  SC_PRECISE float z2 = c.z2;
  SC_PRECISE float w0 = c.w0;
  SC_PRECISE float w1 = c.w1;
  SC_PRECISE float w2 = c.w2;
  int h0 = c.h0;
  int h1 = c.h1;
  int h2 = c.h2;

  SC_PRECISE float gx0 = WarpGradientX(h0);
  SC_PRECISE float gz0 = WarpGradientZ(h0);
  SC_PRECISE float gx1 = WarpGradientX(h1);
  SC_PRECISE float gz1 = WarpGradientZ(h1);
  SC_PRECISE float gx2 = WarpGradientX(h2);
  SC_PRECISE float gz2 = WarpGradientZ(h2);

  SC_PRECISE float dot0 = x0 * gx0 + z0 * gz0;
  SC_PRECISE float dot1 = x1 * gx1 + z1 * gz1;
  SC_PRECISE float dot2 = x2 * gx2 + z2 * gz2;
  SC_PRECISE float c0 = w0 * (gx0 * z0 - gz0 * x0);
  SC_PRECISE float c1 = w1 * (gx1 * z1 - gz1 * x1);
  SC_PRECISE float c2 = w2 * (gx2 * z2 - gz2 * x2);
  if ((h0 & 1) != 0) c0 = -c0;
  if ((h1 & 1) != 0) c1 = -c1;
  if ((h2 & 1) != 0) c2 = -c2;
  SC_PRECISE float sum_x = ((w0 * dot0 + 0.0f) + w1 * dot1) + w2 * dot2;
  SC_PRECISE float sum_z = ((0.0f + c0) + c1) + c2;

  SC_PRECISE float dx = (x_scale * 70.148056f) * sum_x;
  SC_PRECISE float dz = (70.148056f * z_scale) * sum_z;
  SC_PRECISE float new_x = amplitude * dx + wx;
  SC_PRECISE float new_z = amplitude * dz + wz;
  wx = new_x;
  wz = new_z;
  SC_PRECISE float length_squared = dx * dx + dz * dz;
  return length_squared;
}

// The relief value at (x, z): the warp octaves each sample the unwarped point and add
// their displacement, then the fBm sums the simplex octaves at the warped point. The sum
// is not normalised.
SC_FUNC float ReliefNoise(ReliefParams params, int seed, float x, float z) {
  SC_PRECISE float wx = x;
  SC_PRECISE float wz = z;
  SC_PRECISE float frequency = params.warp_frequency;
  SC_PRECISE float amplitude = params.warp_amplitude;
  for (int k = 0; k < params.warp_octaves; ++k) {
    SC_PRECISE float length_squared =
        WarpSimplex2(WrapAdd(seed, k), params.warp_seed_offset, params.warp_x_scale, params.warp_z_scale,
                     amplitude, x * frequency, z * frequency, wx, wz);
    SC_PRECISE float weight = 1.0f + params.warp_weighted_strength * ((1.0f - sqrt(length_squared)) - 1.0f);
    amplitude = amplitude * weight * params.warp_gain;
    frequency = frequency * params.warp_lacunarity;
  }

  SC_PRECISE float sum = SimplexNoise2(params.simplex, seed, wx, wz);
  SC_PRECISE float weight = 1.0f + params.fbm_weighted_strength * ((sum + 1.0f) * 0.5f - 1.0f);
  SC_PRECISE float octave_amplitude = 1.0f;
  for (int k = 1; k < params.fbm_octaves; ++k) {
    wx = wx * params.fbm_lacunarity;
    wz = wz * params.fbm_lacunarity;
    octave_amplitude = weight * octave_amplitude * params.fbm_gain;
    SC_PRECISE float n = SimplexNoise2(params.simplex, WrapAdd(seed, k), wx, wz);
    sum = n * octave_amplitude + sum;
    weight = 1.0f + params.fbm_weighted_strength * ((n + 1.0f) * 0.5f - 1.0f);
  }
  return sum;
}

// The terrain's relief: three warp octaves of amplitude 30 at 1/500 over four simplex
// octaves at 1/800.
// (Set member by member: a record has no constructor both languages share.)
SC_FUNC ReliefParams TerrainReliefParams() {
  ReliefParams p;
  p.warp_octaves = 3;
  p.warp_gain = 0.5f;
  p.warp_lacunarity = 2.0f;
  p.warp_weighted_strength = 0.0f;
  p.warp_frequency = 0.002f;
  p.warp_seed_offset = 3;
  p.warp_amplitude = 30.0f;
  p.warp_x_scale = 1.0f;
  p.warp_z_scale = 1.0f;
  p.fbm_octaves = 4;
  p.fbm_gain = 0.5f;
  p.fbm_lacunarity = 2.0f;
  p.fbm_weighted_strength = 0.0f;
  p.simplex.frequency = 0.00125f;
  p.simplex.seed_offset = 0;
  p.simplex.output_min = -1.0f;
  p.simplex.output_range = 2.0f;
  return p;
}

SC_FUNC float TerrainRelief(int seed, float x, float z) { return ReliefNoise(TerrainReliefParams(), seed, x, z); }

// v × scale rounded half away from zero, formed exactly in integers from v's significand
// so that no float rounding differs between machines; for |scale| < 2^29 it equals the
// rounding of the double product.
SC_FUNC int ScaleRelief(float v, int scale) {
  uint bits = floatBitsToUint(v);
  uint exponent = (bits >> 23u) & 0xFFu;
  uint significand = exponent == 0u ? (bits & 0x7FFFFFu) : ((bits & 0x7FFFFFu) | 0x800000u);
  int shift = exponent == 0u ? 149 : 150 - int(exponent);
  uint magnitude = scale < 0 ? 0u - uint(scale) : uint(scale);
  uint high;
  uint low;
  umulExtended(significand, magnitude, high, low);
  uint result = 0u;
  if (shift >= 1 && shift <= 63) {
    if (shift - 1 < 32) {
      uint rounding = 1u << uint(shift - 1);
      uint sum = low + rounding;
      high += sum < low ? 1u : 0u;
      low = sum;
    } else {
      high += 1u << uint(shift - 33);
    }
    result = shift < 32 ? (low >> uint(shift)) | (high << uint(32 - shift)) : high >> uint(shift - 32);
  } else if (shift <= 0) {
    result = -shift > 31 ? 0u : low << uint(-shift);
  }
  bool negative = ((bits >> 31u) != 0u) != (scale < 0);
  return negative ? int(0u - result) : int(result);
}

#ifdef __cplusplus
}  // namespace kemlin::knoise::shader
#endif
#endif
