// The final display encoding, in the common subset of C++ and GLSL: linear scene light in
// Rec.709 primaries becomes sRGB for SDR back buffers or PQ (ST 2084) in Rec.2020 for HDR10.
#ifndef KEMLIN_RENDER_SHADERS_DISPLAY_ENCODE_H
#define KEMLIN_RENDER_SHADERS_DISPLAY_ENCODE_H

#ifdef __cplusplus
#include <algorithm>
#include <cmath>
#include <cstdint>
namespace kemlin::render::shader {
using uint = std::uint32_t;
using std::max;
using std::min;
using std::pow;
inline float clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
#define KR_FUNC inline
#define KR_OUT(type) type&
#else
#define KR_FUNC
#define KR_OUT(type) out type
#endif

// The constants of the display encoding (std140, 32 bytes).
struct DisplayEncodeConstants {
  uint source_index;  // read descriptor of the scene colour
  uint target_index;  // write descriptor of the back buffer
  uint hdr;           // 1: PQ in Rec.2020
  uint padding;
  float paper_white_nits;
  float peak_nits;
  float black_nits;
  float padding1;
};

// The sRGB transfer function of one channel in [0, 1].
KR_FUNC float LinearToSrgb(float v) {
  float c = clamp(v, 0.0f, 1.0f);
  if (c <= 0.0031308f) return c * 12.92f;
  return 1.055f * pow(c, 1.0f / 2.4f) - 0.055f;
}

// The PQ signal of an absolute luminance in nits (0 to 10000).
KR_FUNC float PqEncode(float nits) {
  float y = clamp(nits / 10000.0f, 0.0f, 1.0f);
  float m1 = 0.1593017578125f;
  float m2 = 78.84375f;
  float c1 = 0.8359375f;
  float c2 = 18.8515625f;
  float c3 = 18.6875f;
  float p = pow(y, m1);
  return pow((c1 + c2 * p) / (1.0f + c3 * p), m2);
}

// Rec.709 primaries to Rec.2020 primaries, linear light.
KR_FUNC void Rec709ToRec2020(float r, float g, float b, KR_OUT(float) r2, KR_OUT(float) g2, KR_OUT(float) b2) {
  r2 = 0.6274039f * r + 0.3292830f * g + 0.0433131f * b;
  g2 = 0.0690973f * r + 0.9195404f * g + 0.0113623f * b;
  b2 = 0.0163914f * r + 0.0880133f * g + 0.8955953f * b;
}

// One HDR channel: scene value 1.0 is paper white; the result stays between black and peak.
KR_FUNC float HdrChannel(float linear, float paper_white_nits, float peak_nits, float black_nits) {
  float nits = clamp(linear * paper_white_nits, black_nits, peak_nits);
  return PqEncode(nits);
}

#ifdef __cplusplus
}  // namespace kemlin::render::shader
#endif
#undef KR_FUNC
#undef KR_OUT
#endif
