// One texel of the wind field and of the cloud weather map, written once in the common
// subset of C++ and GLSL (libs/shader_common; libs/knoise/api/relief_noise.h) so that the
// compute shaders and the exported CPU kernels compute the same arithmetic. The texel
// formulas shape drifting, cross-faded fractal stacks of SimplexNoise2 with the weather
// of the moment held in FieldParams (a 128-byte std140 block).
#ifndef KEMLIN_WEATHER_FIELD_BODY_H
#define KEMLIN_WEATHER_FIELD_BODY_H

#include "libs/knoise/api/relief_noise.h"
#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
namespace kemlin::weather::shader {
using namespace kemlin::shader_common;
using knoise::shader::MakeSimplexParams;
using knoise::shader::SimplexNoise2;
using knoise::shader::SimplexParams;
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
SC_FUNC float LayeredNoise(SC_IN(FieldParams) P, float px, float pz, float scale_m, int octaves, int stream_offset) {
  SimplexParams s = MakeSimplexParams(1.0f / scale_m, 0, -1.0f, 2.0f);
  SC_PRECISE float qax = px - P.advAX;
  SC_PRECISE float qaz = pz - P.advAZ;
  SC_PRECISE float qbx = px - P.advBX;
  SC_PRECISE float qbz = pz - P.advBZ;
  SC_PRECISE float a = 0.0f;
  SC_PRECISE float b = 0.0f;
  SC_PRECISE float weight = 1.0f;
  SC_PRECISE float scale = 1.0f;
  for (int i = 0; i < octaves; i++) {
    int seed_a = int(P.seedA + uint(stream_offset) + uint(i));
    int seed_b = int(P.seedB + uint(stream_offset) + uint(i));
    SC_PRECISE float na = SimplexNoise2(s, seed_a, qax * scale, qaz * scale);
    SC_PRECISE float nb = SimplexNoise2(s, seed_b, qbx * scale, qbz * scale);
    a = a + weight * na;
    b = b + weight * nb;
    weight = weight * 0.5f;
    scale = scale * 2.0f;
  }
  SC_PRECISE float w = P.weightA;
  SC_PRECISE float v = 1.0f - w;
  SC_PRECISE float spread = sqrt(max(w * w + v * v, 0.000001f));
  SC_PRECISE float mixed = (a * w + b * v) / spread;
  return mixed;
}

// Centre of texel (x, y) along world x and z.
SC_FUNC float TexelCentre(float origin, uint index, float texel_m) {
  SC_PRECISE float c = origin + (float(index) + 0.5f) * texel_m;
  return c;
}

// (wind x, wind z in m/s, gust 0..1, 0).
SC_FUNC vec4 WindTexel(SC_IN(FieldParams) P, uint x, uint y) {
  SC_PRECISE float px = TexelCentre(P.originX, x, P.texelM);
  SC_PRECISE float pz = TexelCentre(P.originZ, y, P.texelM);
  SC_PRECISE float n = LayeredNoise(P, px, pz, P.look.turbulence_m, 3, 0);
  SC_PRECISE float m = LayeredNoise(P, px, pz, P.look.meander_m, 2, 101);
  SC_PRECISE float angle = m * P.look.meander_rad;
  SC_PRECISE float k = max(1.0f + P.look.gust_speed * P.gustiness * n, 0.0f);
  SC_PRECISE float g = min(max((P.look.gust_gain * n + P.look.gust_base) * P.gustiness, 0.0f), 1.0f);
  SC_PRECISE float ca = cos(angle);
  SC_PRECISE float sa = sin(angle);
  SC_PRECISE float wx = k * (ca * P.windX - sa * P.windZ);
  SC_PRECISE float wz = k * (sa * P.windX + ca * P.windZ);
  return vec4(wx, wz, g, 0.0f);
}

// (cover 0..1, cloud type 0..1, rain 0..1, wetness).
SC_FUNC vec4 MapTexel(SC_IN(FieldParams) P, uint x, uint y) {
  SC_PRECISE float px = TexelCentre(P.originX, x, P.texelM);
  SC_PRECISE float pz = TexelCentre(P.originZ, y, P.texelM);
  SC_PRECISE float c = LayeredNoise(P, px, pz, P.look.cover_scale_m, 4, 202);
  SC_PRECISE float cover = clamp(P.look.cover_variation * c + P.coverage, 0.0f, 1.0f);
  SC_PRECISE float s = LayeredNoise(P, px, pz, P.look.type_scale_m, 2, 303);
  // Dense cover turns storm-grade where a storm blows.
  SC_PRECISE float kind = max(clamp(2.0f * c, 0.0f, 1.0f) * P.storm,
                              clamp(P.look.type_variation * s + P.cloudType, 0.0f, 1.0f));
  SC_PRECISE float rain = clamp((cover - P.look.rain_cover_start) * P.look.rain_cover_gain, 0.0f, 1.0f) * P.precipitation;
  return vec4(cover, kind, rain, P.wetness);
}

#ifdef __cplusplus
}  // namespace kemlin::weather::shader
#endif

#endif  // KEMLIN_WEATHER_FIELD_BODY_H
