// The body of the `cave_sample` kernel: for one point, the cave's rock value (its smooth
// signed distance to the cave's air, roughened by two octaves of wall noise; positive in
// air) and the distance to the nearest spike (negative inside). Written once in the common
// subset of C++ and GLSL (libs/shader_common; game/geology/api/simplex_noise3.h).
//
// The primitives are read as floats through KC_PRIM(i): primitive n is floats 8n .. 8n + 7,
// a capsule {a, ra, b, rb} or an ellipsoid {centre, spare, radii, spare}. In C++ the
// functions take the primitive array as their first argument; a GLSL includer declares
// `float KemlinCavePrim(uint i)` before it includes this header.
#ifndef KEMLIN_CAVES_CAVE_SAMPLE_BODY_H
#define KEMLIN_CAVES_CAVE_SAMPLE_BODY_H

#include "game/geology/api/simplex_noise3.h"
#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
namespace kemlin::caves::shader {
using namespace kemlin::shader_common;
using geology::shader::SimplexNoise3;
#define KC_PRIMS_ARG const float *prims,
#define KC_PRIMS_PASS prims,
#define KC_PRIM(i) prims[i]
#else
#define KC_PRIMS_ARG
#define KC_PRIMS_PASS
#define KC_PRIM(i) KemlinCavePrim(i)
#endif

// The parameter block, 36 bytes.
struct CaveSampleParams {
  uint count;
  uint capsules;
  uint chambers;
  uint spikes;
  uint seed;
  float blend_m;
  float noise_m;
  float noise_scale_m;
  float far;
};

SC_FUNC float KcMin(float a, float b) { return a < b ? a : b; }
SC_FUNC float KcMax(float a, float b) { return a > b ? a : b; }

// Distance from p to the tapering capsule n (negative inside).
SC_FUNC float CaveCapsuleDist(KC_PRIMS_ARG uint n, float px, float py, float pz) {
  uint o = n * 8u;
  SC_PRECISE float ax = KC_PRIM(o + 0u);
  SC_PRECISE float ay = KC_PRIM(o + 1u);
  SC_PRECISE float az = KC_PRIM(o + 2u);
  SC_PRECISE float ra = KC_PRIM(o + 3u);
  SC_PRECISE float bax = KC_PRIM(o + 4u) - ax;
  SC_PRECISE float bay = KC_PRIM(o + 5u) - ay;
  SC_PRECISE float baz = KC_PRIM(o + 6u) - az;
  SC_PRECISE float rb = KC_PRIM(o + 7u);
  SC_PRECISE float pax = px - ax;
  SC_PRECISE float pay = py - ay;
  SC_PRECISE float paz = pz - az;
  SC_PRECISE float len2 = (bax * bax + bay * bay) + baz * baz;
  SC_PRECISE float t = 0.0f;
  if (len2 > 0.0f) t = ((pax * bax + pay * bay) + paz * baz) / len2;
  t = KcMin(KcMax(t, 0.0f), 1.0f);
  SC_PRECISE float dx = pax - t * bax;
  SC_PRECISE float dy = pay - t * bay;
  SC_PRECISE float dz = paz - t * baz;
  SC_PRECISE float dist = sqrt((dx * dx + dy * dy) + dz * dz) - (ra + (rb - ra) * t);
  return dist;
}

// min(radii) · (|(p − c) / radii| − 1) for the ellipsoid n.
SC_FUNC float CaveEllipsoidDist(KC_PRIMS_ARG uint n, float px, float py, float pz) {
  uint o = n * 8u;
  SC_PRECISE float rx = KC_PRIM(o + 4u);
  SC_PRECISE float ry = KC_PRIM(o + 5u);
  SC_PRECISE float rz = KC_PRIM(o + 6u);
  SC_PRECISE float qx = (px - KC_PRIM(o + 0u)) / rx;
  SC_PRECISE float qy = (py - KC_PRIM(o + 1u)) / ry;
  SC_PRECISE float qz = (pz - KC_PRIM(o + 2u)) / rz;
  SC_PRECISE float dist = KcMin(KcMin(rx, ry), rz) * (sqrt((qx * qx + qy * qy) + qz * qz) - 1.0f);
  return dist;
}

// Quadratic smooth minimum of width k; a width of 0 or less is the plain minimum.
SC_FUNC float CaveSmoothUnion(float d, float dist, float k) {
  if (!(k > 0.0f)) return KcMin(d, dist);
  SC_PRECISE float h = KcMax(k - abs(d - dist), 0.0f) / k;
  SC_PRECISE float r = KcMin(d, dist) - ((h * h) * k) * 0.25f;
  return r;
}

// The kernel's answer for one point: rock (positive in the cave's air) and spike
// (negative inside a spike).
SC_FUNC void CaveSamplePoint(KC_PRIMS_ARG SC_IN(CaveSampleParams) params, float px, float py, float pz,
                             SC_OUT(float) rock, SC_OUT(float) spike) {
  SC_PRECISE float d = params.far;
  uint n = 0u;
  for (uint i = 0u; i < params.capsules; ++i) {
    d = CaveSmoothUnion(d, CaveCapsuleDist(KC_PRIMS_PASS n, px, py, pz), params.blend_m);
    n = n + 1u;
  }
  for (uint i = 0u; i < params.chambers; ++i) {
    d = CaveSmoothUnion(d, CaveEllipsoidDist(KC_PRIMS_PASS n, px, py, pz), params.blend_m);
    n = n + 1u;
  }
  SC_PRECISE float noise = 0.0f;
  if (params.noise_scale_m > 0.0f) {
    SC_PRECISE float inv = 1.0f / params.noise_scale_m;
    SC_PRECISE float sx = px * inv;
    SC_PRECISE float sy = py * inv;
    SC_PRECISE float sz = pz * inv;
    SC_PRECISE float n1 = SimplexNoise3(int(params.seed), sx, sy, sz);
    SC_PRECISE float n2 = SimplexNoise3(int(params.seed + 1u), 2.0f * sx, 2.0f * sy, 2.0f * sz);
    noise = params.noise_m * (n1 + 0.5f * n2);
  }
  rock = noise - d;
  SC_PRECISE float s = params.far;
  for (uint i = 0u; i < params.spikes; ++i) {
    s = KcMin(s, CaveCapsuleDist(KC_PRIMS_PASS n, px, py, pz));
    n = n + 1u;
  }
  spike = s;
}

#ifdef __cplusplus
}  // namespace kemlin::caves::shader
#endif
#undef KC_PRIMS_ARG
#undef KC_PRIMS_PASS
#undef KC_PRIM
#endif
