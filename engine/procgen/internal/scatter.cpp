#include "engine/procgen/api/scatter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kemlin::procgen {

namespace {

constexpr int kTableSize = 1024;
constexpr int kCandidates = 32;

std::int64_t TorusDelta(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
}

std::array<std::uint32_t, 1024> BuildTable() {
  std::array<std::uint32_t, 1024> table{};
  std::array<std::uint32_t, 1024> his{};
  std::array<std::uint32_t, 1024> los{};
  const HashChain start(kBlueNoiseSeed);
  for (int i = 0; i < kTableSize; ++i) {
    const HashChain base = start.Add(static_cast<std::uint64_t>(i));
    std::uint32_t best_hi = 0;
    std::uint32_t best_lo = 0;
    std::int64_t best_score = -1;
    const int tries = i == 0 ? 1 : kCandidates;
    for (int j = 0; j < tries; ++j) {
      const std::uint64_t c = base.Add(static_cast<std::uint64_t>(j)).Add(1).value();
      const auto hi = static_cast<std::uint32_t>((c >> 32) & 0xFFFF);
      const auto lo = static_cast<std::uint32_t>((c >> 48) & 0xFFFF);
      std::int64_t score = std::numeric_limits<std::int64_t>::max();
      for (int e = 0; e < i; ++e) {
        const std::int64_t dh = TorusDelta(hi, his[static_cast<std::size_t>(e)]);
        const std::int64_t dl = TorusDelta(lo, los[static_cast<std::size_t>(e)]);
        score = std::min(score, dh * dh + dl * dl);
      }
      if (score > best_score) {
        best_score = score;
        best_hi = hi;
        best_lo = lo;
      }
    }
    his[static_cast<std::size_t>(i)] = best_hi;
    los[static_cast<std::size_t>(i)] = best_lo;
    table[static_cast<std::size_t>(i)] = (best_hi << 16) | best_lo;
  }
  return table;
}

}  // namespace

const std::array<std::uint32_t, 1024>& BlueNoiseTable() {
  static const std::array<std::uint32_t, 1024> table = BuildTable();
  return table;
}

PointSet ScatterPoints(std::uint64_t seed, const CellKey& key, const ScatterParams& params) {
  PointSet set;
  if (!(params.density > 0)) return set;
  const double side = static_cast<double>(std::uint32_t{4096} >> (key.level & 31));
  std::uint64_t n = 1;
  double f = params.density * side * side;
  while (f > 1024 && n <= 524'287) {
    n *= 2;
    f = params.density * side * side / (static_cast<double>(n) * static_cast<double>(n));
  }
  const double whole = std::floor(f);
  const double frac = f - whole;
  const double tile = side / static_cast<double>(n);
  const HashChain cell = HashChain::Continue(CellSeed(seed, key));
  const std::uint64_t keyhash = HashCellKey(key);
  // Expected count plus one per tile, capped: appends then rarely move the arrays.
  const double expected = std::min(whole + 1, 1024.0) * static_cast<double>(n) * static_cast<double>(n);
  const auto reserve = static_cast<std::size_t>(std::min(expected, 1048576.0));
  set.ids.reserve(reserve);
  set.x.reserve(reserve);
  set.y.reserve(reserve);
  set.z.reserve(reserve);
  const std::array<std::uint32_t, 1024>& table = BlueNoiseTable();
  const auto salt = static_cast<std::uint64_t>(params.salt);
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = 0; j < n; ++j) {
      const std::uint64_t tileword = ((j + i * n) << 10) | (salt << 48);
      const HashChain t = cell.Add(tileword);
      double count = whole;
      if (UniformDouble(t.Add(3).value()) < frac) count += 1;
      const std::uint64_t m = static_cast<std::uint64_t>(std::min(count, 1024.0));
      if (m == 0) continue;
      const std::uint64_t v = t.Add(2).value();
      const auto offset_x = static_cast<std::int32_t>(v >> 48);
      const auto offset_z = static_cast<std::int32_t>((v >> 32) & 0xFFFF);
      const double amplitude = static_cast<double>(params.jitter) * 0.5 * 65536.0 / std::sqrt(static_cast<double>(m));
      const double base_x = static_cast<double>(static_cast<std::int64_t>(key.x) * static_cast<std::int64_t>(n) +
                                                static_cast<std::int64_t>(j));
      const double base_z = static_cast<double>(static_cast<std::int64_t>(key.y) * static_cast<std::int64_t>(n) +
                                                static_cast<std::int64_t>(i));
      for (std::uint64_t k = 0; k < m; ++k) {
        const std::uint64_t word = tileword | k;
        set.ids.push_back(MakePointIdFromHash(seed, keyhash, word));
        const HashChain p = cell.Add(word);
        const float fx = UniformFloat(p.Add(4).value());
        const float fz = UniformFloat(p.Add(5).value());
        const auto jx = static_cast<std::int32_t>(std::floor(static_cast<double>(2.0f * fx - 1.0f) * amplitude));
        const auto jz = static_cast<std::int32_t>(std::floor(static_cast<double>(2.0f * fz - 1.0f) * amplitude));
        const std::uint32_t entry = table[static_cast<std::size_t>(k)];
        const auto hi = static_cast<std::int32_t>(entry >> 16);
        const auto lo = static_cast<std::int32_t>(entry & 0xFFFF);
        std::int32_t a = (v & 1) ? hi : lo;
        std::int32_t b = (v & 1) ? lo : hi;
        if (v & 2) a = -a;
        if (v & 4) b = -b;
        const auto ux = static_cast<std::uint32_t>(jx + a + offset_x) & 0xFFFF;
        const auto uz = static_cast<std::uint32_t>(jz + b + offset_z) & 0xFFFF;
        set.x.push_back((static_cast<double>(ux) * (1.0 / 65536.0) + base_x) * tile);
        set.y.push_back(0.0f);
        set.z.push_back((static_cast<double>(uz) * (1.0 / 65536.0) + base_z) * tile);
      }
    }
  }
  return set;
}

PointGrid::PointGrid(std::vector<double> xs, std::vector<double> zs, double cell)
    : xs_(std::move(xs)), zs_(std::move(zs)), inverse_cell_(1.0 / cell) {
  const std::size_t count = xs_.size();
  std::vector<std::uint64_t> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto gx = static_cast<std::int64_t>(std::floor(xs_[i] * inverse_cell_));
    const auto gz = static_cast<std::int64_t>(std::floor(zs_[i] * inverse_cell_));
    keys[i] = (static_cast<std::uint64_t>(gx) & 0xFFFFFFFFull) | (static_cast<std::uint64_t>(gz) << 32);
  }
  order_.resize(count);
  std::iota(order_.begin(), order_.end(), 0u);
  std::stable_sort(order_.begin(), order_.end(), [&keys](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  keys_.resize(count);
  for (std::size_t k = 0; k < count; ++k) keys_[k] = keys[order_[k]];
}

const std::vector<std::uint32_t>& PointGrid::Query(double x, double z, double r) {
  hits_.clear();
  const auto xa = static_cast<std::int64_t>(std::floor((x - r) * inverse_cell_));
  const auto xb = static_cast<std::int64_t>(std::floor((x + r) * inverse_cell_));
  const auto za = static_cast<std::int64_t>(std::floor((z - r) * inverse_cell_));
  const auto zb = static_cast<std::int64_t>(std::floor((z + r) * inverse_cell_));
  const double r2 = r * r;
  for (std::int64_t zc = za; zc <= zb; ++zc) {
    for (std::int64_t xc = xa; xc <= xb; ++xc) {
      const std::uint64_t cell_key =
          (static_cast<std::uint64_t>(zc) << 32) + (static_cast<std::uint64_t>(xc) & 0xFFFFFFFFull);
      for (auto at = std::lower_bound(keys_.begin(), keys_.end(), cell_key); at != keys_.end() && *at == cell_key; ++at) {
        const std::uint32_t j = order_[static_cast<std::size_t>(at - keys_.begin())];
        const double dx = xs_[j] - x;
        const double dz = zs_[j] - z;
        if (dx * dx + dz * dz < r2) hits_.push_back(j);
      }
    }
  }
  return hits_;
}

Neighbourhood::Neighbourhood(const CellKey& key, double radius,
                             const std::function<PointSet(const CellKey&)>& generate) {
  const double side = static_cast<double>(std::uint32_t{4096} >> (key.level & 31));
  // A negative radius holds no cell, not even the centre that a ring of 0 would give.
  const std::int64_t rings = radius < 0 ? -1 : static_cast<std::int64_t>(std::ceil(radius / side));
  if (!generate) throw std::bad_function_call();
  for (const CellKey& q : CellRing(key, rings)) {
    const PointSet s = generate(q);
    if (q == key) {
      centre_begin = points.size();
      points.Append(s);
      centre_end = points.size();
    } else {
      points.Append(s);
    }
  }
  if (!(radius > 0)) radius = side;
  grid = PointGrid(points.x, points.z, radius);
}

}  // namespace kemlin::procgen
