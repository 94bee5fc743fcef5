#include <algorithm>
#include <cmath>

#include "engine/math/api/maths.h"
#include "game/caves/api/cave_plan.h"
#include "game/caves/internal/cave_shape_data_file.h"

namespace kemlin::caves {
namespace {

struct V3 {
  float x, y, z;
};

V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Mul(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

class Stream {
 public:
  explicit Stream(std::uint64_t seed) : seed_(seed) {}
  float Next() { return CaveDraw(seed_, ++k_); }
  float Range(CaveRange r) { return r.min + (r.max - r.min) * Next(); }
  float Jitter(float m) { return m * 2.0f * Next() - m; }
  std::uint64_t draws() const { return k_; }

 private:
  std::uint64_t seed_;
  std::uint64_t k_ = 0;
};

CaveRange ReadRange(const config::Range* r) { return r ? CaveRange{r->min(), r->max()} : CaveRange{0, 0}; }
CaveKnot ReadKnot(const config::Knot* k) {
  return k ? CaveKnot{k->along(), k->lateral_m(), k->depth()} : CaveKnot{0, 0, 0};
}
CaveSpikes ReadSpikes(const config::Spikes* s) {
  if (s == nullptr) return CaveSpikes{{0, 0}, {0, 0}, {0, 0}, 0, 0, 0};
  return CaveSpikes{ReadRange(s->spread()), ReadRange(s->length_m()), ReadRange(s->base_m()),
                    s->base_pad_m(),        s->embed_m(),              s->tip_m()};
}

void Widen(float lo[3], float hi[3], const float p[3], float r) {
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::min(lo[i], p[i] - r);
    hi[i] = std::max(hi[i], p[i] + r);
  }
}

CavePlan PlanWith(const CaveShapeValues& s, std::uint64_t seed, float yaw_deg, float depth_m, float length_m,
                  std::array<V3, 7>& points, std::uint64_t* draws);

}  // namespace

float CaveDraw(std::uint64_t seed, std::uint64_t k) {
  std::uint64_t z = (seed ^ 0xca7e5eedull) + k * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return static_cast<float>(z >> 40) * (1.0f / 16777216.0f);
}

CaveShapeValues ReadCaveShape() {
  const config::CaveShape* s = CaveShapeRoot();
  return CaveShapeValues{s->depth_m(),
                         s->length_m(),
                         s->mouth_start_ahead_m(),
                         s->mouth_start_up_m(),
                         s->mouth_end_ahead_m(),
                         s->mouth_end_up_m(),
                         s->mouth_radius_start_m(),
                         s->mouth_radius_end_m(),
                         ReadKnot(s->knot_a()),
                         ReadKnot(s->knot_b()),
                         ReadKnot(s->knot_c()),
                         s->end_depth(),
                         s->tail_m(),
                         ReadRange(s->tunnel_radius_m()),
                         ReadRange(s->chamber_x_m()),
                         ReadRange(s->chamber_y_m()),
                         ReadRange(s->chamber_z_m()),
                         s->chamber_ahead(),
                         s->chamber_lift(),
                         ReadSpikes(s->stalactites()),
                         ReadSpikes(s->stalagmites()),
                         s->blend_m(),
                         s->noise_m(),
                         s->noise_scale_m(),
                         s->lip_lift_m(),
                         s->lip_m(),
                         s->hole_m(),
                         s->mouth_lo_x_m(),
                         s->mouth_lo_y_m(),
                         s->mouth_lo_z_m(),
                         s->mouth_hi_x_m(),
                         s->mouth_hi_y_m(),
                         s->mouth_hi_z_m()};
}

CavePlan PlanCave(std::uint64_t seed, float yaw_deg, float depth_m, float length_m) {
  return PlanCave(ReadCaveShape(), seed, yaw_deg, depth_m, length_m);
}

CavePlan PlanCave(const CaveShapeValues& s, std::uint64_t seed, float yaw_deg, float depth_m, float length_m,
                  std::uint64_t* draws) {
  std::array<V3, 7> points{};
  return PlanWith(s, seed, yaw_deg, depth_m, length_m, points, draws);
}

std::array<std::array<float, 3>, 7> CaveControlPoints(const CaveShapeValues& s, std::uint64_t seed, float yaw_deg,
                                                      float depth_m, float length_m) {
  std::array<V3, 7> points{};
  PlanWith(s, seed, yaw_deg, depth_m, length_m, points, nullptr);
  std::array<std::array<float, 3>, 7> out{};
  for (std::size_t i = 0; i < 7; ++i) out[i] = {points[i].x, points[i].y, points[i].z};
  return out;
}

namespace {

CavePlan PlanWith(const CaveShapeValues& s, std::uint64_t seed, float yaw_deg, float depth_m, float length_m,
                  std::array<V3, 7>& P, std::uint64_t* draws) {
  const float D = depth_m > 0 ? depth_m : s.depth_m;
  const float L = length_m > 0 ? length_m : s.length_m;
  Stream rng(seed);

  const double psi = static_cast<double>(yaw_deg * 0.017453292f);
  const float sn = static_cast<float>(math::Sin(psi));
  const float cs = static_cast<float>(math::Cos(psi));
  const V3 f{sn, 0.0f, -cs};
  const V3 r{cs, 0.0f, sn};
  const V3 u{0.0f, 1.0f, 0.0f};
  auto at = [&](float ahead, float right, float up) { return Add(Add(Mul(f, ahead), Mul(r, right)), Mul(u, up)); };

  P[0] = at(s.mouth_start_ahead_m, 0.0f, s.mouth_start_up_m);
  P[1] = at(s.mouth_end_ahead_m, 0.0f, s.mouth_end_up_m);
  const CaveKnot knots[3] = {s.knot_a, s.knot_b, s.knot_c};
  for (int i = 0; i < 3; ++i) {
    const float lateral = rng.Jitter(knots[i].lateral_m);
    P[2 + i] = at(knots[i].along * L, lateral, -knots[i].depth * D);
  }
  P[5] = at(L, 0.0f, -s.end_depth * D);
  P[6] = at(L + s.tail_m, 0.0f, -s.end_depth * D);

  float R[7];
  R[0] = s.mouth_radius_start_m;
  R[1] = s.mouth_radius_end_m;
  for (int i = 2; i < 7; ++i) R[i] = rng.Range(s.tunnel_radius_m);

  CavePlan plan;
  plan.seed = seed;
  plan.blend_m = s.blend_m;
  plan.noise_m = s.noise_m;
  plan.noise_scale_m = s.noise_scale_m;
  plan.capsules.reserve(17);
  plan.capsules.push_back(CaveCapsule{{P[0].x, P[0].y, P[0].z}, R[0], {P[1].x, P[1].y, P[1].z}, R[1]});
  for (int i = 1; i <= 4; ++i) {
    const V3 p0 = P[i - 1], p1 = P[i], p2 = P[i + 1], p3 = P[i + 2];
    auto curve = [&](float t) {
      const V3 c1 = Sub(p2, p0);
      const V3 c2 = Sub(Add(Sub(Mul(p0, 2.0f), Mul(p1, 5.0f)), Mul(p2, 4.0f)), p3);
      const V3 c3 = Add(Sub(Add(Mul(p0, -1.0f), Mul(p1, 3.0f)), Mul(p2, 3.0f)), p3);
      const float t2 = t * t, t3 = t2 * t;
      return Mul(Add(Add(Add(Mul(p1, 2.0f), Mul(c1, t)), Mul(c2, t2)), Mul(c3, t3)), 0.5f);
    };
    for (int k = 0; k < 4; ++k) {
      const V3 a = curve(static_cast<float>(k) / 4.0f);
      const V3 b = curve(static_cast<float>(k + 1) / 4.0f);
      const float ra = R[i] + (R[i + 1] - R[i]) * static_cast<float>(k) / 4.0f;
      const float rb = R[i] + (R[i + 1] - R[i]) * static_cast<float>(k + 1) / 4.0f;
      plan.capsules.push_back(CaveCapsule{{a.x, a.y, a.z}, ra, {b.x, b.y, b.z}, rb});
    }
  }

  const float rx = rng.Range(s.chamber_x_m);
  const float ry = rng.Range(s.chamber_y_m);
  const float rz = rng.Range(s.chamber_z_m);
  const V3 c = at(L + s.chamber_ahead * rz, 0.0f, s.chamber_lift * ry - D);
  plan.chambers.push_back(CaveEllipsoid{{c.x, c.y, c.z}, 0.0f, {rx, ry, rz}, 0.0f});

  auto height = [&](float ox, float oz) {
    const float qx = rx != 0 ? ox / rx : 0.0f;
    const float qz = rz != 0 ? oz / rz : 0.0f;
    return std::sqrt(std::max(0.0f, 1.0f - qx * qx - qz * qz));
  };
  plan.spikes.reserve(25);
  for (int i = 0; i < 16; ++i) {
    const CaveSpikes& t = s.stalactites;
    const float fx = rng.Range(t.spread);
    const float fz = rng.Range(t.spread);
    const float len = rng.Range(t.length_m);
    const float base = rng.Range(t.base_m);
    const float ox = fx * rx, oz = fz * rz;
    const float roof = c.y + ry * height(ox, oz);
    plan.spikes.push_back(
        CaveCapsule{{c.x + ox, roof + t.embed_m, c.z + oz}, base + t.base_pad_m, {c.x + ox, roof - len, c.z + oz}, t.tip_m});
  }
  for (int i = 0; i < 9; ++i) {
    const CaveSpikes& t = s.stalagmites;
    const double theta = static_cast<double>(2.0f * 3.14159265f * rng.Next());
    const float ring = rng.Range(t.spread);
    const float len = rng.Range(t.length_m);
    const float base = rng.Range(t.base_m);
    const float ox = ring * static_cast<float>(math::Cos(theta)) * rx;
    const float oz = ring * static_cast<float>(math::Sin(theta)) * rz;
    const float floor_y = c.y - ry * height(ox, oz);
    plan.spikes.push_back(CaveCapsule{
        {c.x + ox, floor_y - t.embed_m, c.z + oz}, base + t.base_pad_m, {c.x + ox, floor_y + len, c.z + oz}, t.tip_m});
  }

  for (int i = 0; i < 3; ++i) {
    plan.lo[i] = 1e9f;
    plan.hi[i] = -1e9f;
  }
  const float pad = s.blend_m + s.noise_m;
  for (const CaveCapsule& k : plan.capsules) {
    Widen(plan.lo, plan.hi, k.a, k.ra + pad);
    Widen(plan.lo, plan.hi, k.b, k.rb + pad);
  }
  for (const CaveEllipsoid& e : plan.chambers) {
    for (int i = 0; i < 3; ++i) {
      plan.lo[i] = std::min(plan.lo[i], e.centre[i] - (e.radii[i] + pad));
      plan.hi[i] = std::max(plan.hi[i], e.centre[i] + (e.radii[i] + pad));
    }
  }
  for (const CaveCapsule& k : plan.spikes) {
    Widen(plan.lo, plan.hi, k.a, k.ra);
    Widen(plan.lo, plan.hi, k.b, k.rb);
  }
  const float mouth_lo[3] = {s.mouth_lo_x_m, s.mouth_lo_y_m, s.mouth_lo_z_m};
  const float mouth_hi[3] = {s.mouth_hi_x_m, s.mouth_hi_y_m, s.mouth_hi_z_m};
  for (int i = 0; i < 3; ++i) {
    plan.lo[i] = std::min(plan.lo[i], mouth_lo[i]);
    plan.hi[i] = std::max(plan.hi[i], mouth_hi[i]);
  }
  if (draws != nullptr) *draws = rng.draws();
  return plan;
}

}  // namespace

}  // namespace kemlin::caves
