#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/mind/api/mind.h"
#include "engine/mind/internal/scratch.h"

namespace kemlin::mind {
namespace {

std::int64_t Clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::min(std::max(v, lo), hi); }

std::int32_t ClampScore(std::int64_t v) {
  return static_cast<std::int32_t>(Clamp(v, INT32_MIN, INT32_MAX));
}

// keep^s in Q16 by squaring, from the lowest bit of s.
std::int64_t PowQ16(std::int64_t keep, std::uint64_t s) {
  std::int64_t e = kOne;
  std::int64_t b = keep;
  while (s != 0) {
    if ((s & 1) != 0) e = (e * b) >> 16;
    s >>= 1;
    if (s != 0) b = (b * b) >> 16;
  }
  return e;
}

std::int64_t CurveTerm(const DriveRow& row, std::int64_t x) {
  switch (row.curve) {
    case 0:
      return x * row.slope / kOne;
    case 1: {
      const std::uint64_t q = static_cast<std::uint64_t>(x * x) >> 16;
      // Wide enough for any slope; the caller clamps the sum to 0 ... 65536.
      const __int128 term = static_cast<__int128>(row.slope) * static_cast<__int128>(q) / kOne;
      return static_cast<std::int64_t>(std::clamp<__int128>(term, -(static_cast<__int128>(1) << 62),
                                                            static_cast<__int128>(1) << 62));
    }
    case 2: {
      constexpr std::int64_t kEdge = (std::int64_t{1} << 56) + 65535;
      constexpr std::int64_t kFar = std::int64_t{1} << 40;
      const std::int64_t p = x * row.slope;
      const std::int64_t y = p < -kEdge ? -kFar : (p > kEdge ? kFar : p / kOne);
      return y * 32768 / ((y < 0 ? -y : y) + kOne) + 32768;
    }
    default:
      return 0;
  }
}

struct Candidate {
  std::int64_t score = 0;
  const AdvertEntry* entry = nullptr;
  std::uint8_t drive = 0;
};

bool IdLess(const ecs::StableId& a, const ecs::StableId& b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }

bool Beats(std::int64_t score, const ecs::StableId& id, const Candidate& other) {
  return score > other.score || (score == other.score && IdLess(id, other.entry->id));
}

}  // namespace

void Urgencies(const MindRows& rows, const std::int32_t* deficit, std::int32_t stress, std::int64_t* urgency) {
  const std::size_t n = std::min(rows.drives.size(), kMaxDrives);
  const std::int64_t s = Clamp(stress, 0, kOne);
  for (std::size_t i = 0; i < kMaxDrives; ++i) urgency[i] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const DriveRow& row = rows.drives[i];
    const std::int64_t x = Clamp(deficit[i], 0, kOne) - row.shift;
    std::int64_t c = row.offset + CurveTerm(row, x);
    c = c <= 0 ? 0 : std::min<std::int64_t>(c, kOne);
    std::int64_t c2 = c + c * row.stress_gain / kOne * s / kOne;
    c2 = c2 <= 0 ? 0 : std::min<std::int64_t>(c2, kOne);
    urgency[i] = c2 * row.weight / kOne;
  }
}

void SettleMood(const MindRows& rows, const Temperament& temperament, Mood& mood, std::uint64_t now) {
  const std::uint64_t settled = mood.settled_tick;
  if (now <= settled || now - settled < 64) return;
  const std::uint64_t s = (now - settled) / 64;
  mood.settled_tick = settled + 64 * s;
  const std::int64_t e = PowQ16(Clamp(rows.mood_keep_per_s, 0, kOne), s);
  const auto relax = [e](std::int32_t& m, std::int32_t t) {
    const std::int64_t v = t + (static_cast<std::int64_t>(m) - t) * e / kOne;
    m = static_cast<std::int32_t>(Clamp(v, -kOne, kOne));
  };
  relax(mood.valence, temperament.valence);
  relax(mood.arousal, temperament.arousal);
  relax(mood.dominance, temperament.dominance);
  const std::int64_t e2 = PowQ16(Clamp(rows.stress_keep_per_s, 0, kOne), s);
  mood.stress = static_cast<std::int32_t>(Clamp(e2 * mood.stress / kOne, 0, kOne));
}

std::uint64_t PickValue(std::uint64_t seed, const ecs::StableId& id, std::uint64_t now) {
  constexpr std::uint64_t g = 0x9e3779b97f4a7c15ull;
  constexpr std::uint64_t m1 = 0x3c79ac492ba7b653ull;
  constexpr std::uint64_t m2 = 0x1c69b3f74ac4ae35ull;
  constexpr std::uint64_t k = 0xc26377e068b8fcafull;
  const auto h = [](std::uint64_t v) {
    v += g;
    v = (v ^ (v >> 27)) * m1;
    return (v ^ (v >> 33)) * m2;
  };
  const auto mix = [](std::uint64_t w) {
    w ^= w >> 27;
    w ^= w >> 27;
    w *= m1;
    return (w ^ (w >> 33)) * m2;
  };
  const std::uint64_t s1 = mix(h(seed) ^ h(id.hi));
  const std::uint64_t s2 = mix(h(id.lo) ^ s1);
  const std::uint64_t s3 = mix(h(now) ^ s2);
  std::uint64_t v = s3 ^ (s3 >> 27) ^ k;
  v ^= v >> 27;
  v *= m1;
  v = (v ^ (v >> 33)) * m2;
  return v ^ (v >> 27);
}

void ChooseAdvert(const MindRows& rows, std::span<const AdvertEntry> adverts, const ecs::StableId& self,
                  const ecs::Position& position, const std::int32_t* deficit, const Mood& mood, std::uint64_t seed,
                  std::uint64_t now, Choice& choice) {
  std::int64_t urgency[kMaxDrives];
  Urgencies(rows, deficit, mood.stress, urgency);
  const std::size_t n = std::min(rows.drives.size(), kMaxDrives);
  const std::size_t k = rows.top_k == 0 ? 1 : std::min<std::size_t>(rows.top_k, kMaxWhy);
  const double cost_per_m = static_cast<double>(rows.cost_per_m);
  Candidate list[kMaxWhy];
  std::size_t size = 0;

  for (const AdvertEntry& e : adverts) {
    if (e.id == self) continue;
    const Advert& advert = e.advert;
    if (advert.count == 0) continue;
    std::int64_t total = 0;
    std::int64_t best = -1;
    std::uint8_t best_drive = 0;
    const int slots = std::min<int>(advert.count, 4);
    for (int s = 0; s < slots; ++s) {
      const std::uint8_t d = advert.drives[s];
      if (d >= n) continue;
      const std::int64_t part = static_cast<std::int64_t>(advert.amounts[s]) * urgency[d] / kOne;
      total += part;
      if (part > best) {
        best = part;
        best_drive = d;
      }
    }
    if (total <= 0) continue;
    const double dx = e.position.x - position.x;
    const double dy = e.position.y - position.y;
    const double dz = e.position.z - position.z;
    const double dist2 = dx * dx + dy * dy + dz * dz;
    const double r = static_cast<double>(advert.range_m);
    // Also skips a NaN distance, which has no integer cost.
    if (!(dist2 <= r * r)) continue;
    // Held within 2^60: a larger cost leaves the advert far under any min_score, and a
    // larger negative one would let the sum of three scores overflow.
    constexpr double kCostLimit = 1152921504606846976.0;
    const double cost = std::clamp(cost_per_m * std::sqrt(dist2), -kCostLimit, kCostLimit);
    total -= static_cast<std::int64_t>(cost);
    if (e.id == choice.target) total += rows.momentum;
    if (total < rows.min_score) continue;

    std::size_t at;
    if (size < k) {
      at = size++;
    } else if (Beats(total, e.id, list[size - 1])) {
      at = size - 1;
    } else {
      continue;
    }
    list[at] = Candidate{total, &e, best_drive};
    while (at > 0 && Beats(list[at].score, list[at].entry->id, list[at - 1])) {
      std::swap(list[at], list[at - 1]);
      --at;
    }
  }

  choice = Choice{};
  choice.tick = now;
  if (size == 0) return;
  std::int64_t sum = 0;
  for (std::size_t j = 0; j < size; ++j) sum += list[j].score;
  const std::uint64_t r = PickValue(seed, self, now);
  std::size_t pick = 0;
  // A sum of 0 or less (a min_score of 0 or less allows it) has nothing to draw from.
  if (size > 1 && sum > 0) {
    const std::uint64_t o = r % static_cast<std::uint64_t>(sum);
    const auto s0 = static_cast<std::uint64_t>(list[0].score);
    const auto s1 = static_cast<std::uint64_t>(list[1].score);
    if (list[0].score > 0 && o < s0) {
      pick = 0;
    } else if (size == 2) {
      pick = 1;
    } else {
      pick = list[1].score > 0 && o - s0 < s1 ? 1 : 2;
    }
  }
  choice.target = list[pick].entry->id;
  choice.score = ClampScore(list[pick].score);
  choice.drive = list[pick].drive;
  choice.why_count = static_cast<std::uint8_t>(size);
  for (std::size_t j = 0; j < size; ++j) {
    choice.why_target[j] = list[j].entry->id;
    choice.why_score[j] = ClampScore(list[j].score);
  }
}

namespace internal {

void SortAdverts(std::vector<AdvertEntry>& adverts) {
  std::sort(adverts.begin(), adverts.end(), [](const AdvertEntry& a, const AdvertEntry& b) { return IdLess(a.id, b.id); });
}

std::uint32_t Cadence(const MindRows& rows, std::uint16_t every, const std::uint8_t* level) {
  if (every != 0) return every;
  if (level == nullptr || *level == 255 || rows.think_every_by_level.empty()) return rows.think_every_ticks;
  const std::size_t last = rows.think_every_by_level.size() - 1;
  return rows.think_every_by_level[std::min<std::size_t>(*level, last)];
}

bool ThinkOne(const Scratch& scratch, std::uint64_t now, std::uint64_t seed, const std::uint8_t* level,
              const ecs::StableId& id, const ecs::Position& position, const DriveInputs& inputs,
              const Temperament& temperament, Mood& mood, Thinker& thinker, Choice& choice) {
  const std::uint64_t g = Cadence(scratch.rows, thinker.every, level);
  if (g == 0) return false;
  if (thinker.next_tick == 0) {
    thinker.next_tick = now + id.lo % g;
    mood.settled_tick = now;
  } else if (thinker.next_tick > now + g) {
    thinker.next_tick = now + id.lo % g;  // the cadence became shorter
  }
  if (now < thinker.next_tick) return false;
  thinker.next_tick = now + g;
  SettleMood(scratch.rows, temperament, mood, now);
  ChooseAdvert(scratch.rows, scratch.adverts, id, position, inputs.deficit, mood, seed, now, choice);
  return true;
}

}  // namespace internal
}  // namespace kemlin::mind
