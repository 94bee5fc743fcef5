// One texel of the wind field and of the cloud weather map, written once in the common
// subset of C++ and GLSL (the conventions of libs/knoise/api/relief_noise.h) so that the
// compute shaders and the exported CPU kernels compute the same arithmetic. The texel
// formulas shape drifting, cross-faded fractal stacks of SimplexNoise2 with the weather
// of the moment held in FieldParams (a 128-byte std140 block).
#ifndef KEMLIN_WEATHER_FIELD_BODY_H
#define KEMLIN_WEATHER_FIELD_BODY_H

#include "libs/knoise/api/relief_noise.h"

#ifdef __cplusplus
#include <algorithm>
#include <cmath>
#include <cstdint>
namespace kemlin::weather::shader {
using uint = std::uint32_t;
using knoise::shader::SimplexNoise2;
using knoise::shader::SimplexParams;
using std::max;
using std::min;
using std::sqrt;
inline float clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
inline float cos(float v) { return std::cos(v); }
inline float sin(float v) { return std::sin(v); }
struct vec4 {
  float x, y, z, w;
  vec4() = default;
  constexpr vec4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
};
#define KWF_PRECISE
#define KWF_FUNC inline
#define KWF_SIMPLEX(f, o, m, r) SimplexParams{f, o, m, r}
#define KWF_IN(type) const type&
#else
#define KWF_IN(type) in type
#define KWF_SIMPLEX(f, o, m, r) SimplexParams(f, o, m, r)
#define KWF_PRECISE precise
#define KWF_FUNC
#endif

// The looks of weather_look.json, in its schema order.
struct FieldLook {
  float turbulence_m;
  float meander_m;
  float meander_rad;
  float gust_speed;
  float gust_base;
  float gust_gain;
  float cover_scale_m;
  float cover_variation;
  float type_scale_m;
  float type_variation;
  float rain_cover_start;
  float rain_cover_gain;
};

struct FieldParams {
  float originX;
  float originZ;
  float texelM;
  uint resolution;
  float windX;
  float windZ;
  float gustiness;
  float coverage;
  float cloudType;
  float precipitation;
  float wetness;
  float storm;
  uint seedA;
  uint seedB;
  float weightA;
  uint padding;
  float advAX;
  float advAZ;
  float advBX;
  float advBZ;
  FieldLook look;
};

// Two drifting fractal stacks (seeds seedA and seedB, offsets advA and advB) cross-faded
// by weightA; the divisor keeps the spread the same at every point of the fade.
KWF_FUNC float LayeredNoise(KWF_IN(FieldParams) P, float px, float pz, float scale_m, int octaves, int stream_offset) {
  SimplexParams s = KWF_SIMPLEX(1.0f / scale_m, 0, -1.0f, 2.0f);
  KWF_PRECISE float qax = px - P.advAX;
  KWF_PRECISE float qaz = pz - P.advAZ;
  KWF_PRECISE float qbx = px - P.advBX;
  KWF_PRECISE float qbz = pz - P.advBZ;
  KWF_PRECISE float a = 0.0f;
  KWF_PRECISE float b = 0.0f;
  KWF_PRECISE float weight = 1.0f;
  KWF_PRECISE float scale = 1.0f;
  for (int i = 0; i < octaves; i++) {
    int seed_a = int(P.seedA + uint(stream_offset) + uint(i));
    int seed_b = int(P.seedB + uint(stream_offset) + uint(i));
    KWF_PRECISE float na = SimplexNoise2(s, seed_a, qax * scale, qaz * scale);
    KWF_PRECISE float nb = SimplexNoise2(s, seed_b, qbx * scale, qbz * scale);
    a = a + weight * na;
    b = b + weight * nb;
    weight = weight * 0.5f;
    scale = scale * 2.0f;
  }
  KWF_PRECISE float w = P.weightA;
  KWF_PRECISE float v = 1.0f - w;
  KWF_PRECISE float spread = sqrt(max(w * w + v * v, 0.000001f));
  KWF_PRECISE float mixed = (a * w + b * v) / spread;
  return mixed;
}

// Centre of texel (x, y) along world x and z.
KWF_FUNC float TexelCentre(float origin, uint index, float texel_m) {
  KWF_PRECISE float c = origin + (float(index) + 0.5f) * texel_m;
  return c;
}

// (wind x, wind z in m/s, gust 0..1, 0).
KWF_FUNC vec4 WindTexel(KWF_IN(FieldParams) P, uint x, uint y) {
  KWF_PRECISE float px = TexelCentre(P.originX, x, P.texelM);
  KWF_PRECISE float pz = TexelCentre(P.originZ, y, P.texelM);
  KWF_PRECISE float n = LayeredNoise(P, px, pz, P.look.turbulence_m, 3, 0);
  KWF_PRECISE float m = LayeredNoise(P, px, pz, P.look.meander_m, 2, 101);
  KWF_PRECISE float angle = m * P.look.meander_rad;
  KWF_PRECISE float k = max(1.0f + P.look.gust_speed * P.gustiness * n, 0.0f);
  KWF_PRECISE float g = min(max((P.look.gust_gain * n + P.look.gust_base) * P.gustiness, 0.0f), 1.0f);
  KWF_PRECISE float ca = cos(angle);
  KWF_PRECISE float sa = sin(angle);
  KWF_PRECISE float wx = k * (ca * P.windX - sa * P.windZ);
  KWF_PRECISE float wz = k * (sa * P.windX + ca * P.windZ);
  return vec4(wx, wz, g, 0.0f);
}

// (cover 0..1, cloud type 0..1, rain 0..1, wetness).
KWF_FUNC vec4 MapTexel(KWF_IN(FieldParams) P, uint x, uint y) {
  KWF_PRECISE float px = TexelCentre(P.originX, x, P.texelM);
  KWF_PRECISE float pz = TexelCentre(P.originZ, y, P.texelM);
  KWF_PRECISE float c = LayeredNoise(P, px, pz, P.look.cover_scale_m, 4, 202);
  KWF_PRECISE float cover = clamp(P.look.cover_variation * c + P.coverage, 0.0f, 1.0f);
  KWF_PRECISE float s = LayeredNoise(P, px, pz, P.look.type_scale_m, 2, 303);
  // Dense cover turns storm-grade where a storm blows.
  KWF_PRECISE float kind = max(clamp(2.0f * c, 0.0f, 1.0f) * P.storm,
                               clamp(P.look.type_variation * s + P.cloudType, 0.0f, 1.0f));
  KWF_PRECISE float rain = clamp((cover - P.look.rain_cover_start) * P.look.rain_cover_gain, 0.0f, 1.0f) * P.precipitation;
  return vec4(cover, kind, rain, P.wetness);
}

#ifdef __cplusplus
}  // namespace kemlin::weather::shader
#endif

#endif  // KEMLIN_WEATHER_FIELD_BODY_H
