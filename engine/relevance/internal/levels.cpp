#include "engine/relevance/internal/levels.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kemlin::relevance {
namespace {

constexpr double kFar2 = 1e300;

bool IdLess(const ecs::StableId& a, const ecs::StableId& b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }

// Ratios come from tuning values that nothing bounds; a NaN sorts after every number so
// that the order stays total.
bool RatioLess(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a < b;
}
bool RatioEqual(double a, double b) { return !RatioLess(a, b) && !RatioLess(b, a); }

#if defined(__SSE2__)
// Two spots per vector, four vectors of running minima: eight spots per step. MINPD gives
// its second operand when the first is NaN, exactly as `d < best ? d : best`, and the
// minimum of non-NaN values does not depend on the order it is taken in, so the result
// has the bits of the scalar loop.
inline double Nearest2(const LevelFrame& frame, double x, double y, double z) {
  const __m128d vx = _mm_set1_pd(x);
  const __m128d vy = _mm_set1_pd(y);
  const __m128d vz = _mm_set1_pd(z);
  const __m128d w = _mm_set1_pd(frame.weight);
  __m128d best[4];
  for (__m128d& b : best) b = _mm_set1_pd(kFar2);
  std::uint32_t s = 0;
  for (; s + 8 <= frame.spots; s += 8) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t at = s + 2 * k;
      const __m128d dx = _mm_sub_pd(vx, _mm_loadu_pd(frame.x + at));
      const __m128d dy = _mm_mul_pd(w, _mm_sub_pd(vy, _mm_loadu_pd(frame.y + at)));
      const __m128d dz = _mm_sub_pd(vz, _mm_loadu_pd(frame.z + at));
      const __m128d d = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
      best[k] = _mm_min_pd(d, best[k]);
    }
  }
  const __m128d pair = _mm_min_pd(_mm_min_pd(best[0], best[1]), _mm_min_pd(best[2], best[3]));
  double lanes[2];
  _mm_storeu_pd(lanes, pair);
  double result = lanes[0] < lanes[1] ? lanes[0] : lanes[1];
  for (; s < frame.spots; ++s) {
    const double dx = x - frame.x[s];
    const double dy = frame.weight * (y - frame.y[s]);
    const double dz = z - frame.z[s];
    const double d = dx * dx + dy * dy + dz * dz;
    result = d < result ? d : result;
  }
  return result;
}
#else
inline double Nearest2(const LevelFrame& frame, double x, double y, double z) {
  double best = kFar2;
  for (std::uint32_t s = 0; s < frame.spots; ++s) {
    const double dx = x - frame.x[s];
    const double dy = frame.weight * (y - frame.y[s]);
    const double dz = z - frame.z[s];
    const double d = dx * dx + dy * dy + dz * dz;
    best = d < best ? d : best;
  }
  return best;
}
#endif

inline double ApplyImportance(double dist2, const Importance* importance) {
  if (importance == nullptr) return dist2;
  const double v = importance->value;
  if (!(v > 0)) return kFar2;  // also NaN
  return dist2 / (v * v);
}

}  // namespace

void PrepareFrame(const Rings& rings, const ViewerSpots& spots, LevelFrame& frame) {
  frame.spots = std::min<std::uint32_t>(spots.count, kMaxSpots);
  frame.any_viewer = spots.viewers > 0;
  frame.weight = spots.vertical_weight;
  for (std::uint32_t s = 0; s < frame.spots; ++s) {
    frame.x[s] = spots.spot[s].x;
    frame.y[s] = spots.spot[s].y;
    frame.z[s] = spots.spot[s].z;
  }
  frame.rings = std::min<std::uint32_t>(rings.count, kMaxRings);
  for (std::size_t k = 0; k < kMaxRings; ++k) {
    const double reach = rings.ring[k].reach_m;
    const double band = static_cast<double>(rings.ring[k].hysteresis) * reach;
    const double outer = reach + band;
    const double inner = reach - band;
    frame.outer2[k] = outer * outer;
    frame.inner2[k] = inner * inner;
  }
}

double ScaledDistance2(const LevelFrame& frame, const ecs::Position& position, const Importance* importance) {
  const double d2 = frame.any_viewer ? Nearest2(frame, position.x, position.y, position.z) : 0.0;
  return ApplyImportance(d2, importance);
}

std::uint8_t ChooseRing(const LevelFrame& frame, std::uint8_t previous, double dist2) {
  if (!frame.any_viewer || frame.rings == 0) return 0;
  for (std::uint32_t k = 0; k < frame.rings; ++k) {
    const double edge2 = previous <= k ? frame.outer2[k] : frame.inner2[k];
    if (edge2 >= dist2) return static_cast<std::uint8_t>(k);
  }
  return static_cast<std::uint8_t>(frame.rings);
}

void VisitThings(const LevelFrame& frame, std::int32_t count, const ecs::Position* positions,
                 const Relevant* relevant, Level* levels, const ecs::StableId* ids, const Importance* importance,
                 const Cost* cost, std::vector<Candidate>& candidates, std::vector<LevelChange>& changes) {
  for (std::int32_t row = 0; row < count; ++row) {
    const std::uint8_t previous = levels[row].value;
    const std::uint8_t pin = relevant[row].pin;
    if (pin != kUnpinned) {
      if (previous != pin) changes.push_back({ids[row], previous, pin});
      levels[row].value = pin;
      continue;
    }
    const ecs::Position& p = positions[row];
    double d2 = frame.any_viewer ? Nearest2(frame, p.x, p.y, p.z) : 0.0;
    d2 = ApplyImportance(d2, importance != nullptr ? &importance[row] : nullptr);
    Candidate& c = candidates.emplace_back();
    c.prev_level = previous;
    c.level = ChooseRing(frame, previous, d2);
    c.dist2 = d2;
    c.id = ids[row];
    c.level_slot = &levels[row];
    c.cost = cost != nullptr ? &cost[row] : nullptr;
  }
}

void LaneStep(const Rings& rings, const Budgets& budgets, Scratch& scratch, LanePrices& prices) {
  prices = LanePrices{};
  bool any_budget = false;
  for (const std::uint32_t budget : budgets.lane_budget) any_budget = any_budget || budget != 0;
  if (!any_budget) return;

  const std::uint32_t n = std::min<std::uint32_t>(rings.count, kMaxRings);
  const std::uint8_t most = static_cast<std::uint8_t>(std::min<std::uint32_t>(n, 4));
  const double reach0 = rings.ring[0].reach_m;
  const double r2 = n > 0 ? reach0 * reach0 : 1.0;

  std::vector<LaneEntry>& entries = scratch.lane_entries;
  std::vector<std::uint32_t>& index = scratch.lane_index;
  entries.clear();
  index.clear();
  const std::vector<Candidate>& candidates = scratch.candidates;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.cost == nullptr || c.cost->lane >= kLanes) continue;
    LaneEntry& e = entries.emplace_back();
    e.id = c.id;
    e.lane = c.cost->lane;
    e.level = c.level;
    e.prev_level = c.prev_level;
    e.falloff = r2 / (r2 + c.dist2);
    std::copy(std::begin(c.cost->per_level), std::end(c.cost->per_level), e.cost);
    index.push_back(static_cast<std::uint32_t>(i));
  }

  for (const LaneEntry& e : entries) prices.demand[e.lane] += e.cost[e.level];
  auto over = [&](std::uint8_t lane) {
    return budgets.lane_budget[lane] != 0 && prices.demand[lane] > budgets.lane_budget[lane];
  };
  bool any_over = false;
  for (std::uint8_t lane = 0; lane < kLanes; ++lane) any_over = any_over || over(lane);

  if (any_over) {
    std::vector<Step>& steps = scratch.steps;
    steps.clear();
    for (std::size_t ei = 0; ei < entries.size(); ++ei) {
      const LaneEntry& e = entries[ei];
      if (!over(e.lane)) continue;
      double benefit[kLevels];
      for (std::size_t level = 0; level < kLevels; ++level) {
        const double bonus = level == e.prev_level ? 1.0 + budgets.price_stickiness : 1.0;
        benefit[level] = budgets.level_benefit[level] * e.falloff * bonus;
      }
      std::uint8_t from = e.level;
      std::uint8_t ordinal = 0;
      while (from < most) {
        std::uint8_t to = 0;
        double best = 0;
        for (std::uint8_t k = static_cast<std::uint8_t>(from + 1); k <= most; ++k) {
          if (e.cost[k] >= e.cost[from]) continue;
          const double ratio =
              (benefit[from] - benefit[k]) / static_cast<double>(e.cost[from] - e.cost[k]);
          if (to == 0 || RatioLess(ratio, best)) {
            to = k;
            best = ratio;
          }
        }
        if (to == 0) break;
        steps.push_back({best, e.id, static_cast<std::uint32_t>(ei), e.cost[from] - e.cost[to], ordinal, from, to});
        from = to;
        ++ordinal;
      }
    }
    std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
      if (!RatioEqual(a.ratio, b.ratio)) return RatioLess(a.ratio, b.ratio);
      if (a.id.hi != b.id.hi) return a.id.hi < b.id.hi;
      if (a.id.lo != b.id.lo) return a.id.lo < b.id.lo;
      return a.ordinal < b.ordinal;
    });
    for (const Step& step : steps) {
      LaneEntry& e = entries[step.entry];
      if (!over(e.lane) || e.level != step.from) continue;
      e.level = step.to;
      prices.demand[e.lane] -= step.saving;
      prices.price[e.lane] = step.ratio;
    }
  }

  for (std::size_t i = 0; i < entries.size(); ++i) scratch.candidates[index[i]].level = entries[i].level;
}

void ApplyCaps(const Rings& rings, std::vector<Candidate>& candidates) {
  const std::uint32_t n = std::min<std::uint32_t>(rings.count, kMaxRings);
  if (n == 0) return;
  std::uint64_t counts[kMaxRings] = {};
  for (const Candidate& c : candidates) {
    if (c.level < n) ++counts[c.level];
  }
  bool over = false;
  for (std::uint32_t k = 0; k < n; ++k) over = over || counts[k] > rings.ring[k].cap;
  if (!over) return;
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.level != b.level) return a.level < b.level;
    if (a.dist2 != b.dist2) return a.dist2 < b.dist2;
    return IdLess(a.id, b.id);
  });
  std::fill(std::begin(counts), std::end(counts), 0);
  for (Candidate& c : candidates) {
    std::uint32_t level = c.level;
    while (level < n && counts[level] >= rings.ring[level].cap) ++level;
    c.level = static_cast<std::uint8_t>(level);
    if (level < n) ++counts[level];
  }
}

void WriteBack(std::vector<Candidate>& candidates, std::vector<LevelChange>& changes) {
  for (const Candidate& c : candidates) {
    if (c.level != c.prev_level) changes.push_back({c.id, c.prev_level, c.level});
    c.level_slot->value = c.level;
  }
  std::sort(changes.begin(), changes.end(),
            [](const LevelChange& a, const LevelChange& b) { return IdLess(a.id, b.id); });
}

}  // namespace kemlin::relevance
