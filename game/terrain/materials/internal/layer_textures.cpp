#include "game/terrain/materials/api/layer_textures.h"

#include "engine/math/api/maths.h"
#include "game/terrain/materials/internal/pattern.h"

#include <algorithm>
#include <cmath>

namespace kemlin::terrain::materials {
namespace {

constexpr float kInv24 = 1.0f / 16'777'216.0f;

float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }
// Written so a NaN comes out as 0: nothing undefined reaches a float-to-integer conversion.
float Sat(float t) { return t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f; }
float Lerp(float a, float b, float t) { return a + (b - a) * t; }
Rgb Lerp(const Rgb& a, const Rgb& b, float t) { return {Lerp(a.r, b.r, t), Lerp(a.g, b.g, t), Lerp(a.b, b.b, t)}; }
Rgb Scale(const Rgb& c, float k) { return {c.r * k, c.g * k, c.b * k}; }
float Fraction(std::uint32_t h) { return static_cast<float>(h & 0xffffffu) * kInv24; }
std::int64_t Mod(std::int64_t a, std::int64_t n) {
  const std::int64_t m = a % n;
  return m < 0 ? m + n : m;
}

// sat(num / den) where a zero divisor is taken as the limit from the side `sign` gives:
// a hard step, 1 beyond the edge, 0 on it.
float SatRatio(float num, float den, float sign) {
  if (den == 0.0f) return num * sign > 0.0f ? 1.0f : 0.0f;
  return Sat(num / den);
}

float Sine(float arg) { return static_cast<float>(math::Sin(static_cast<double>(arg))); }

class Pattern {
 public:
  Pattern(const GroundParams& p, float u, float v) : p_(p), u_(u), v_(v) {}

  float N(std::uint32_t period, std::uint32_t k) const {
    const float P = static_cast<float>(period);
    return TileValueNoise(P * u_, P * v_, period, period, p_.seed + k);
  }

  PatternTexel Eval() const {
    switch (p_.kind) {
      case PatternKind::blades: return Blades();
      case PatternKind::pebbles: return Pebbles();
      case PatternKind::cracks: return Cracks();
      case PatternKind::ripples: return Ripples();
      case PatternKind::drifts: return Drifts();
      case PatternKind::cobbles: return Cobbles();
    }
    return PatternTexel{};
  }

 private:
  PatternTexel Blades() const {
    const BladesParams& b = p_.blades;
    const float n4 = N(4, 0), n8 = N(8, 1), n16 = N(16, 2), n32 = N(32, 3);
    const float pn = (0.5f * n4 + 0.25f * n8 + 0.125f * n16) / 0.875f;
    const float tn = (0.5f * n8 + 0.25f * n16 + 0.125f * n32) / 0.875f;
    const float a = TileValueNoise(128.0f * u_, 32.0f * v_, 128, 32, p_.seed + 2);
    const float s = TileValueNoise(96.0f * (u_ + v_), 24.0f * v_, 96, 24, p_.seed + 3);
    const float blade = 0.5f * (a + s);
    PatternTexel t;
    t.colour = Scale(Lerp(b.dark, b.light, tn), b.brightness_base + b.brightness_gain * blade);
    t.height = Sat(b.height_base + b.height_blades * blade + b.height_patch * pn);
    t.roughness = b.roughness;
    return t;
  }

  PatternTexel Pebbles() const {
    const PebblesParams& b = p_.pebbles;
    const float g = (0.5f * N(8, 0) + 0.25f * N(16, 1) + 0.125f * N(32, 2) + 0.0625f * N(64, 3) +
                     0.03125f * N(128, 4)) /
                    0.96875f;
    const Rgb ground = Scale(b.ground, b.ground_base + b.ground_gain * g);
    const WorleyResult w = Worley(u_, v_, 24, p_.seed + 1);
    // Solid below edge: the zero-width limit is a hard disc of radius pebble_edge.
    const float shape = Smooth(SatRatio(w.f1 - b.pebble_edge, b.pebble_solid - b.pebble_edge, -1.0f));
    const float m = Fraction(w.id) > b.pebble_above ? shape : 0.0f;
    const Rgb pebble = Scale(b.pebble, b.pebble_base + b.pebble_gain * (static_cast<float>(w.id >> 8) * kInv24));
    PatternTexel t;
    t.colour = Lerp(ground, pebble, m);
    t.height = Sat(b.height_base + b.height_noise * g + b.height_pebble * m);
    t.roughness = b.roughness;
    return t;
  }

  PatternTexel Cracks() const {
    const CracksParams& b = p_.cracks;
    const float n = (0.5f * N(4, 0) + 0.25f * N(8, 1) + 0.125f * N(16, 2) + 0.0625f * N(32, 3) +
                     0.03125f * N(64, 4) + 0.015625f * N(128, 5)) /
                    0.984375f;
    const WorleyResult w = Worley(u_ + b.crack_warp * n, v_, 6, p_.seed + 1);
    const float strata = 0.5f + 0.5f * Sine(6.2831855f * (3.0f * v_ + b.strata_warp * n));
    const float c = Smooth(SatRatio(w.f2 - w.f1, b.crack_width, 1.0f));
    const float bright = (b.tone_base + b.tone_noise * n + b.tone_strata * strata) * (b.crack_dark + (1.0f - b.crack_dark) * c);
    const float tint = b.tint * Fraction(w.id);
    PatternTexel t;
    t.colour = {b.color.r * bright + tint * b.tint_r, b.color.g * bright + tint * b.tint_g, b.color.b * bright};
    t.height = Sat(b.height_base + b.height_crack_noise * n * c + b.height_crack * c);
    t.roughness = b.roughness_base + b.roughness_gain * n;
    return t;
  }

  PatternTexel Ripples() const {
    const RipplesParams& b = p_.ripples;
    const float wn = (0.5f * N(4, 0) + 0.25f * N(8, 1) + 0.125f * N(16, 2)) / 0.875f;
    const float r = 0.5f + 0.5f * Sine(6.2831855f * (12.0f * v_ + 2.0f * wn));
    const float f = N(128, 1);
    PatternTexel t;
    t.colour = Scale(b.color, b.tone_base + b.tone_ripple * r + b.tone_fine * (f - 0.5f));
    t.height = Sat(b.height_base + b.height_ripple * r + b.height_fine * f);
    t.roughness = b.roughness;
    return t;
  }

  PatternTexel Drifts() const {
    const DriftsParams& b = p_.drifts;
    const float F = (0.5f * N(4, 0) + 0.25f * N(8, 1) + 0.125f * N(16, 2) + 0.0625f * N(32, 3)) / 0.9375f;
    const float f = N(64, 1);
    PatternTexel t;
    t.colour = Scale(b.color, b.tone_base + b.tone_gain * F);
    t.height = Sat(b.height_base + b.height_noise * F + b.height_fine * f);
    t.roughness = b.roughness;
    return t;
  }

  PatternTexel Cobbles() const {
    const CobblesParams& b = p_.cobbles;
    const WorleyResult w = Worley(u_, v_, 20, p_.seed);
    const float e = Smooth(SatRatio(w.f2 - w.f1, b.edge_width, 1.0f));
    const float dome = std::sqrt(std::max(0.0f, 1.0f - b.doming * w.f1 * w.f1));
    const Rgb stone = Lerp(b.dark, b.light, Fraction(w.id));
    PatternTexel t;
    t.colour = Lerp(b.gap, stone, e);
    t.height = Sat(b.height_base + b.height_gain * dome * e);
    t.roughness = b.roughness_base + b.roughness_gain * (1.0f - e);
    return t;
  }

  const GroundParams& p_;
  float u_, v_;
};

struct Shaded {
  float c[8];  // r, g, b, height, normal x, normal y, roughness, cavity
};

std::uint8_t Byte(float t) { return static_cast<std::uint8_t>(std::lround(255.0f * Sat(t))); }

std::uint8_t Srgb(float channel) {
  const float c = Sat(channel);
  const float e = c <= 0.0031308f
                      ? 12.92f * c
                      : 1.055f * static_cast<float>(math::Pow(static_cast<double>(c),
                                                              static_cast<double>(0.41666666f))) -
                            0.055f;
  return Byte(e);
}

}  // namespace

PatternTexel EvaluatePattern(const GroundParams& layer, float u, float v) { return Pattern(layer, u, v).Eval(); }

std::uint32_t TileHash(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  std::uint32_t h = (x * 0x8da6b343u) ^ (y * 0xd8163841u) ^ (z * 0xcb1ab31fu);
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h;
}

float TileValueNoise(float a, float b, std::uint32_t pa, std::uint32_t pb, std::uint32_t seed) {
  const float fa = std::floor(a), fb = std::floor(b);
  const float wa = Smooth(a - fa), wb = Smooth(b - fb);
  const auto ia = static_cast<std::int64_t>(fa), ib = static_cast<std::int64_t>(fb);
  const auto x0 = static_cast<std::uint32_t>(Mod(ia, pa)), x1 = static_cast<std::uint32_t>(Mod(ia + 1, pa));
  const auto y0 = static_cast<std::uint32_t>(Mod(ib, pb)), y1 = static_cast<std::uint32_t>(Mod(ib + 1, pb));
  const auto h = [seed](std::uint32_t x, std::uint32_t y) { return Fraction(TileHash(x, y, seed)); };
  return Lerp(Lerp(h(x0, y0), h(x1, y0), wa), Lerp(h(x0, y1), h(x1, y1), wa), wb);
}

WorleyResult Worley(float x, float y, std::uint32_t n, std::uint32_t seed) {
  const float px = x * static_cast<float>(n), py = y * static_cast<float>(n);
  const auto ix = static_cast<std::int64_t>(std::floor(px)), iy = static_cast<std::int64_t>(std::floor(py));
  WorleyResult r{1e9f, 1e9f, 0};
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const std::int64_t cx = ix + dx, cy = iy + dy;
      const std::uint32_t h =
          TileHash(static_cast<std::uint32_t>(Mod(cx, n)), static_cast<std::uint32_t>(Mod(cy, n)), seed);
      const float fx = static_cast<float>(cx) + 0.15f + 0.7f * Fraction(h);
      const float fy = static_cast<float>(cy) + 0.15f + 0.7f * Fraction(h >> 7);
      const float d = std::hypot(px - fx, py - fy);
      if (d < r.f1) {
        r.f2 = r.f1;
        r.f1 = d;
        r.id = h;
      } else if (d < r.f2) {
        r.f2 = d;
      }
    }
  }
  return r;
}

void SynthesizeLayers(LayerTextures& out, const GroundParams* layers, std::size_t count, float cavity_strength,
                      float cavity_min) {
  constexpr std::uint32_t S = kLayerSize;
  out.layer_count = static_cast<std::uint32_t>(count);
  out.albedo.assign(count * kSliceBytes, 0);
  out.normal.assign(count * kSliceBytes, 0);
  std::vector<PatternTexel> pattern(S * S);
  std::vector<Shaded> shaded(S * S);
  const auto at = [](std::int64_t x, std::int64_t y) { return Mod(y, S) * S + Mod(x, S); };
  for (std::size_t layer = 0; layer < count; ++layer) {
    const GroundParams& p = layers[layer];
    for (std::uint32_t y = 0; y < S; ++y) {
      const float v = (static_cast<float>(y) + 0.5f) / 256.0f;
      for (std::uint32_t x = 0; x < S; ++x) {
        const float u = (static_cast<float>(x) + 0.5f) / 256.0f;
        pattern[y * S + x] = EvaluatePattern(p, u, v);
      }
    }
    const auto h = [&](std::int64_t x, std::int64_t y) { return pattern[at(x, y)].height; };
    for (std::int64_t y = 0; y < S; ++y) {
      for (std::int64_t x = 0; x < S; ++x) {
        const float dx = 0.5f * p.relief * (h(x + 1, y) - h(x - 1, y));
        const float dy = 0.5f * p.relief * (h(x, y + 1) - h(x, y - 1));
        const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
        const float o = std::max(0.0f, (h(x - 8, y) + h(x + 8, y) + h(x, y - 8) + h(x, y + 8)) / 4.0f - h(x, y));
        const float a = 1.0f - cavity_strength * o;
        const float cavity = a > 1.0f ? 1.0f : std::max(a, cavity_min);
        const PatternTexel& t = pattern[at(x, y)];
        shaded[at(x, y)] = {{t.colour.r, t.colour.g, t.colour.b, t.height, -dx / len, -dy / len, t.roughness, cavity}};
      }
    }
    for (std::uint32_t j = 0; j < kLayerMips; ++j) {
      const std::uint32_t size = S >> j;
      if (j > 0) {
        const std::uint32_t above = size * 2;
        for (std::uint32_t y = 0; y < size; ++y) {
          for (std::uint32_t x = 0; x < size; ++x) {
            const Shaded& a = shaded[(2 * y) * above + 2 * x];
            const Shaded& b = shaded[(2 * y) * above + 2 * x + 1];
            const Shaded& c = shaded[(2 * y + 1) * above + 2 * x];
            const Shaded& d = shaded[(2 * y + 1) * above + 2 * x + 1];
            Shaded m;
            for (int k = 0; k < 8; ++k) m.c[k] = (a.c[k] + b.c[k] + c.c[k] + d.c[k]) / 4.0f;
            // Row y of the smaller level only overwrites rows already read (2y and 2y + 1 >= y).
            shaded[y * size + x] = m;
          }
        }
      }
      std::uint8_t* alb = out.albedo.data() + layer * kSliceBytes + kMipOffsets[j];
      std::uint8_t* nrm = out.normal.data() + layer * kSliceBytes + kMipOffsets[j];
      for (std::uint32_t i = 0; i < size * size; ++i) {
        const Shaded& s = shaded[i];
        alb[4 * i + 0] = Srgb(s.c[0]);
        alb[4 * i + 1] = Srgb(s.c[1]);
        alb[4 * i + 2] = Srgb(s.c[2]);
        alb[4 * i + 3] = Byte(s.c[3]);
        nrm[4 * i + 0] = Byte(s.c[4] * 0.5f + 0.5f);
        nrm[4 * i + 1] = Byte(s.c[5] * 0.5f + 0.5f);
        nrm[4 * i + 2] = Byte(s.c[6]);
        nrm[4 * i + 3] = Byte(s.c[7]);
      }
    }
  }
}

}  // namespace kemlin::terrain::materials
