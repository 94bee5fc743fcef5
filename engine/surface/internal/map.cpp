#include "engine/surface/internal/map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace kemlin::surface::detail {
namespace {

constexpr std::int64_t kMaxValue = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxMarkStep = kFull;

std::int64_t RoundStep(double value, double cap) {
  if (!(value > 0) || !std::isfinite(value)) return 0;
  return std::llround(std::min(value, cap));
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::uint64_t KeyOf(std::int64_t tile_x, std::int64_t tile_z) {
  return tiles::PackTile({static_cast<std::int32_t>(tile_x), static_cast<std::int32_t>(tile_z)});
}

// Three-way order of floats in which NaN sorts last, so sorting never meets an
// inconsistent comparison.
int Compare(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool SplatLess(const SurfaceSplat& a, const SurfaceSplat& b) {
  if (int c = Compare(a.x, b.x)) return c < 0;
  if (int c = Compare(a.z, b.z)) return c < 0;
  if (int c = Compare(a.radius_m, b.radius_m)) return c < 0;
  if (int c = Compare(a.hardness, b.hardness)) return c < 0;
  if (a.ops != b.ops) return a.ops < b.ops;
  for (int k = 0; k < 4; ++k) {
    if (int c = Compare(a.amounts[k], b.amounts[k])) return c < 0;
  }
  return false;
}

bool DepositLess(const SurfaceDeposit& a, const SurfaceDeposit& b) {
  if (int c = Compare(a.x, b.x)) return c < 0;
  if (int c = Compare(a.z, b.z)) return c < 0;
  if (int c = Compare(a.radius_m, b.radius_m)) return c < 0;
  if (a.matter != b.matter) return a.matter < b.matter;
  return a.amount < b.amount;
}

bool WithinBound(double x, double z, double radius, double texel) {
  const double limit = static_cast<double>(kCoordLimit);
  return (std::fabs(x) + radius) / texel + 1 < limit && (std::fabs(z) + radius) / texel + 1 < limit;
}

double ClampRadius(float radius) { return std::clamp(static_cast<double>(radius), 0.0, 64.0); }

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

struct Range {
  std::int64_t lo = 0;
  std::int64_t hi = -1;
};

Range TexelRange(double centre, double radius, double texel) {
  return {static_cast<std::int64_t>(std::floor((centre - radius) / texel)),
          static_cast<std::int64_t>(std::floor((centre + radius) / texel))};
}

void TilesOf(Range rx, Range rz, std::vector<std::uint64_t>& keys) {
  for (std::int64_t tz = FloorDiv(rz.lo, kTileSide); tz <= FloorDiv(rz.hi, kTileSide); ++tz) {
    for (std::int64_t tx = FloorDiv(rx.lo, kTileSide); tx <= FloorDiv(rx.hi, kTileSide); ++tx) {
      keys.push_back(KeyOf(tx, tz));
    }
  }
}

void SortUnique(std::vector<std::uint64_t>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

std::vector<tiles::TileCoord> CoordsOf(const std::vector<std::uint64_t>& keys) {
  std::vector<tiles::TileCoord> coords;
  coords.reserve(keys.size());
  for (auto key : keys) coords.push_back(tiles::UnpackTile(key));
  return coords;
}

bool ActiveLayer(const SurfaceSplat& splat, int k) {
  return splat.ops[k] >= 1 && splat.ops[k] <= 3 && splat.amounts[k] > 0;
}

}  // namespace

float EffectiveTexel(float texel_m) { return texel_m > 0 && std::isfinite(texel_m) ? texel_m : 0.5f; }

Steps StepsOf(const SurfaceRates& rates, float texel_m) {
  Steps steps;
  const float per_s[4] = {rates.wet_per_s, rates.snow_per_s, rates.burnt_per_s, rates.trampled_per_s};
  for (int k = 0; k < 4; ++k) {
    steps.mark[k] = RoundStep(static_cast<double>(per_s[k]) * kFull / 64.0, kMaxMarkStep);
  }
  const double t = EffectiveTexel(texel_m);
  steps.drain = RoundStep(t * t * 1e6 * rates.soak_drain_mm_per_h / 3600.0 / 64.0, 1e9);
  return steps;
}

tiles::TileField NewTileField() { return tiles::TileField(std::vector<tiles::TileChannel>(kLayers), 1); }

Map::Map(const SurfaceSettings& settings) : field_(NewTileField()) { Configure(settings); }

std::size_t Map::QueueLimit() const { return std::size_t{64} * queue_budget_; }

void Map::Splat(const SurfaceSplat& splat) {
  if (!std::isfinite(splat.x) || !std::isfinite(splat.z) || !std::isfinite(splat.radius_m)) return;
  std::lock_guard lock(mutex_);
  if (pending_splats_.size() >= QueueLimit()) {
    if (dropped_splats_ < std::numeric_limits<std::uint32_t>::max()) ++dropped_splats_;
    return;
  }
  pending_splats_.push_back(splat);
}

std::int64_t Map::Deposit(const SurfaceDeposit& deposit) {
  if (deposit.amount < 1 || !std::isfinite(deposit.x) || !std::isfinite(deposit.z)) return 0;
  const double radius = ClampRadius(deposit.radius_m);
  if (!std::isfinite(radius)) return 0;
  // Under the lock: the settings observer may change the texel size from another thread.
  std::lock_guard lock(mutex_);
  if (!WithinBound(deposit.x, deposit.z, radius, texel_m_)) return 0;
  pending_deposits_.push_back(deposit);
  return deposit.amount;
}

std::size_t Map::pending_splats() const {
  std::lock_guard lock(mutex_);
  return pending_splats_.size();
}

void Map::SetRates(const SurfaceRates& rates) {
  rates_ = rates;
  steps_ = StepsOf(rates, texel_m_);
  soak_capacity_ = static_cast<double>(texel_m_) * texel_m_ * 1e6 * rates.soak_capacity_mm;
}

void Map::Configure(const SurfaceSettings& settings) {
  const float t = EffectiveTexel(settings.texel_m);
  if (t != texel_m_ && !revisions_.empty()) {
    field_.Clear();
    revisions_.clear();
    cursor_.reset();
    ++revision_;
  }
  settings_ = settings;
  settings_.texel_m = t;
  std::lock_guard lock(mutex_);
  texel_m_ = t;
  queue_budget_ = settings.max_splats_per_tick;
}

void Map::InstallRestored(std::optional<tiles::TileField> field, std::uint64_t tick, std::int64_t drained,
                          std::optional<std::uint64_t> cursor) {
  drained_ = drained;
  field_ = field ? std::move(*field) : NewTileField();
  ++revision_;
  revisions_.clear();
  field_.ForEachTile(0, [&](std::uint64_t key, std::span<const std::uint8_t>) { revisions_[key] = revision_; });
  tick_ = tick;
  cursor_ = cursor;
}

std::int32_t* Map::LiveTile(std::uint64_t key) {
  const auto index = field_.LiveIndex(0, tiles::UnpackTile(key));
  if (!index) return nullptr;
  return field_.Data(0).data() + *index * kLayers * tiles::kTileCells;
}

bool Map::CatchUp(std::int32_t* tile) {
  std::int32_t* stamp = tile + kStamp * tiles::kTileCells;
  const auto now = static_cast<std::uint32_t>(tick_);
  const auto elapsed = static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(stamp[0]));
  if (elapsed == 0) return false;
  std::fill(stamp, stamp + tiles::kTileCells, static_cast<std::int32_t>(now));
  bool changed = false;
  for (int k = 0; k < 4; ++k) {
    const std::int64_t fade = static_cast<std::int64_t>(elapsed) * steps_.mark[k];
    if (fade == 0) continue;
    std::int32_t* layer = tile + k * tiles::kTileCells;
    for (int i = 0; i < tiles::kTileCells; ++i) {
      if (layer[i] == 0) continue;
      const std::int64_t next = std::max<std::int64_t>(layer[i] - fade, 0);
      changed |= next != layer[i];
      layer[i] = static_cast<std::int32_t>(next);
    }
  }
  const std::int64_t drain = static_cast<std::int64_t>(elapsed) * steps_.drain;
  if (drain != 0) {
    std::int32_t* soak = tile + kSoak * tiles::kTileCells;
    for (int i = 0; i < tiles::kTileCells; ++i) {
      if (soak[i] <= 0) continue;
      const std::int64_t lost = std::min<std::int64_t>(drain, soak[i]);
      soak[i] = static_cast<std::int32_t>(soak[i] - lost);
      drained_ = SaturatingAdd(drained_, lost);
      changed = true;
    }
  }
  return changed;
}

void Map::PrepareTiles(const std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& changed) {
  const auto coords = CoordsOf(keys);
  field_.AddTiles(0, coords);
  for (auto key : keys) {
    std::int32_t* tile = LiveTile(key);
    if (tile == nullptr) continue;
    if (!revisions_.contains(key)) {
      std::fill(tile + kStamp * tiles::kTileCells, tile + (kStamp + 1) * tiles::kTileCells,
                static_cast<std::int32_t>(static_cast<std::uint32_t>(tick_)));
    } else if (CatchUp(tile)) {
      changed.push_back(key);
    }
  }
}

void Map::Settle(const std::vector<std::uint64_t>& candidates, const std::vector<std::uint64_t>& changed_keys) {
  for (auto key : candidates) {
    std::int32_t* tile = LiveTile(key);
    if (tile == nullptr) continue;
    std::int32_t* matter = tile + kCoatMatter * tiles::kTileCells;
    const std::int32_t* coat = tile + kCoat * tiles::kTileCells;
    for (int i = 0; i < tiles::kTileCells; ++i) {
      if (coat[i] == 0) matter[i] = 0;
    }
    bool empty = true;
    for (int k = 0; k < kLayers && empty; ++k) {
      if (k == kStamp) continue;
      const std::int32_t* layer = tile + k * tiles::kTileCells;
      empty = std::all_of(layer, layer + tiles::kTileCells, [](std::int32_t v) { return v == 0; });
    }
    if (empty) std::fill(tile + kStamp * tiles::kTileCells, tile + (kStamp + 1) * tiles::kTileCells, 0);
  }
  field_.RemoveTiles(0, CoordsOf(candidates));
  std::vector<std::uint64_t> changed = changed_keys;
  SortUnique(changed);
  bool raised = false;
  auto raise = [&] {
    if (!raised) ++revision_;
    raised = true;
  };
  for (auto key : candidates) {
    const bool present = field_.FindTile(0, tiles::UnpackTile(key));
    const auto found = revisions_.find(key);
    if (present) {
      if (found == revisions_.end() || std::binary_search(changed.begin(), changed.end(), key)) {
        raise();
        revisions_[key] = revision_;
      }
    } else if (found != revisions_.end()) {
      raise();
      revisions_.erase(found);
    }
  }
}

std::uint32_t Map::ApplySplats(const std::vector<SurfaceSplat>& splats) {
  const double t = texel_m_;
  std::vector<std::uint64_t> keys;
  for (const auto& s : splats) {
    const double r = std::min(static_cast<double>(s.radius_m), 64.0);
    if (!(r > 0) || !std::isfinite(s.x) || !std::isfinite(s.z) || !WithinBound(s.x, s.z, r, t)) continue;
    bool active = false, creates = false;
    for (int k = 0; k < 4; ++k) {
      if (!ActiveLayer(s, k)) continue;
      active = true;
      creates |= s.ops[k] != static_cast<std::uint8_t>(SplatOp::Remove);
    }
    if (!active) continue;
    std::vector<std::uint64_t> own;
    TilesOf(TexelRange(s.x, r, t), TexelRange(s.z, r, t), own);
    for (auto key : own) {
      if (creates || revisions_.contains(key)) keys.push_back(key);
    }
  }
  SortUnique(keys);
  std::vector<std::uint64_t> changed;
  PrepareTiles(keys, changed);

  std::vector<char> touched(keys.size(), 0);  // per key: a value changed
  std::uint32_t applied = 0;
  for (const auto& s : splats) {
    const double r = std::min(static_cast<double>(s.radius_m), 64.0);
    if (!(r > 0) || !std::isfinite(s.x) || !std::isfinite(s.z) || !WithinBound(s.x, s.z, r, t)) continue;
    const double hardness = std::isnan(s.hardness) ? 0.0 : std::clamp(static_cast<double>(s.hardness), 0.0, 1.0);
    const double inner = hardness * r;
    double amount[4];
    bool active = false;
    for (int k = 0; k < 4; ++k) {
      amount[k] = ActiveLayer(s, k) ? std::min(static_cast<double>(s.amounts[k]), 1.0) : 0.0;
      active |= amount[k] > 0;
    }
    if (!active) continue;
    const Range rx = TexelRange(s.x, r, t), rz = TexelRange(s.z, r, t);
    bool any = false;
    // Tile (-1, -1) packs to all ones, so "no tile yet" needs its own flag.
    std::optional<std::uint64_t> last_key;
    std::int32_t* tile = nullptr;
    std::size_t tile_index = 0;
    for (std::int64_t tz = rz.lo; tz <= rz.hi; ++tz) {
      const double dz = (static_cast<double>(tz) + 0.5) * t - s.z;
      for (std::int64_t tx = rx.lo; tx <= rx.hi; ++tx) {
        const double dx = (static_cast<double>(tx) + 0.5) * t - s.x;
        const double d = std::sqrt(dx * dx + dz * dz);
        if (!(d < r)) continue;
        double h = 1.0;
        if (d > inner) {
          const double u = std::clamp((d - inner) / (r - inner), 0.0, 1.0);
          h = 1.0 - (3.0 - 2.0 * u) * u * u;
        }
        const std::int64_t tile_x = FloorDiv(tx, kTileSide), tile_z = FloorDiv(tz, kTileSide);
        const std::uint64_t key = KeyOf(tile_x, tile_z);
        if (!last_key || key != *last_key) {
          const auto at = std::lower_bound(keys.begin(), keys.end(), key);
          tile = at != keys.end() && *at == key ? LiveTile(key) : nullptr;
          tile_index = static_cast<std::size_t>(at - keys.begin());
          last_key = key;
        }
        if (tile == nullptr) continue;
        const auto cell = static_cast<int>((tx - tile_x * kTileSide) + kTileSide * (tz - tile_z * kTileSide));
        for (int k = 0; k < 4; ++k) {
          if (amount[k] <= 0) continue;
          const std::int64_t painted = std::llround(amount[k] * h * kFull);
          if (painted == 0) continue;
          std::int32_t& v = tile[k * tiles::kTileCells + cell];
          std::int64_t next = v;
          switch (static_cast<SplatOp>(s.ops[k])) {
            case SplatOp::Raise: next = std::max<std::int64_t>(v, painted); break;
            case SplatOp::Add: next = std::min<std::int64_t>(std::int64_t{v} + painted, kFull); break;
            case SplatOp::Remove: next = std::int64_t{v} - painted; if (next < 1) next = 0; break;
            case SplatOp::None: break;
          }
          if (next != v) {
            v = static_cast<std::int32_t>(next);
            any = true;
            touched[tile_index] = 1;
          }
        }
      }
    }
    applied += any ? 1 : 0;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (touched[i] != 0) changed.push_back(keys[i]);
  }
  Settle(keys, changed);
  return applied;
}

std::uint32_t Map::ApplyDeposits(const std::vector<SurfaceDeposit>& deposits) {
  const double t = texel_m_;
  struct Valid {
    const SurfaceDeposit* d;
    double r;
  };
  std::vector<Valid> valid;
  std::vector<std::uint64_t> keys;
  for (const auto& d : deposits) {
    const double r = ClampRadius(d.radius_m);
    if (d.amount < 1 || !std::isfinite(d.x) || !std::isfinite(d.z) || !std::isfinite(r) ||
        !WithinBound(d.x, d.z, r, t)) {
      continue;
    }
    valid.push_back({&d, r});
    TilesOf(TexelRange(d.x, r, t), TexelRange(d.z, r, t), keys);
  }
  SortUnique(keys);
  std::vector<std::uint64_t> changed;
  PrepareTiles(keys, changed);

  std::vector<std::pair<std::int64_t, std::int64_t>> covered;
  for (const auto& [d, r] : valid) {
    covered.clear();
    const Range rx = TexelRange(d->x, r, t), rz = TexelRange(d->z, r, t);
    for (std::int64_t tz = rz.lo; tz <= rz.hi; ++tz) {
      const double dz = (static_cast<double>(tz) + 0.5) * t - d->z;
      for (std::int64_t tx = rx.lo; tx <= rx.hi; ++tx) {
        const double dx = (static_cast<double>(tx) + 0.5) * t - d->x;
        if (dx * dx + dz * dz < r * r) covered.emplace_back(tx, tz);
      }
    }
    if (covered.empty()) {
      covered.emplace_back(static_cast<std::int64_t>(std::floor(d->x / t)),
                           static_cast<std::int64_t>(std::floor(d->z / t)));
    }
    // amount * 1000 can pass the 64-bit range; the per-texel shares are capped far below it.
    __extension__ using Wide = __int128;
    const Wide quantity = static_cast<Wide>(d->amount) * 1000;
    const auto n = static_cast<Wide>(covered.size());
    const Wide base = quantity / n, extra = quantity % n;
    const int layer = d->matter == 0 ? kSoak : kCoat;
    for (std::size_t i = 0; i < covered.size(); ++i) {
      const Wide share = base + (static_cast<Wide>(i) < extra ? 1 : 0);
      if (share == 0) continue;
      const auto [tx, tz] = covered[i];
      const std::int64_t tile_x = FloorDiv(tx, kTileSide), tile_z = FloorDiv(tz, kTileSide);
      const std::uint64_t key = KeyOf(tile_x, tile_z);
      std::int32_t* tile = LiveTile(key);
      if (tile == nullptr) continue;
      const auto cell = static_cast<int>((tx - tile_x * kTileSide) + kTileSide * (tz - tile_z * kTileSide));
      std::int32_t& v = tile[layer * tiles::kTileCells + cell];
      const std::int64_t room = kMaxValue - std::max<std::int64_t>(v, 0);
      const std::int64_t taken = static_cast<std::int64_t>(std::min<Wide>(share, room));
      const Wide refused = share - taken;
      drained_ = SaturatingAdd(drained_, refused > kMaxValue * Wide{4} ? std::numeric_limits<std::int64_t>::max()
                                                                      : static_cast<std::int64_t>(refused));
      if (d->matter != 0) {
        std::int32_t& matter = tile[kCoatMatter * tiles::kTileCells + cell];
        if (matter == 0 || matter == d->matter || share >= v) matter = d->matter;
      }
      v = static_cast<std::int32_t>(std::int64_t{v} + taken);
      changed.push_back(key);
    }
  }
  Settle(keys, changed);
  return static_cast<std::uint32_t>(valid.size());
}

void Map::Sweep(std::uint32_t tiles_per_tick) {
  const auto k = std::min<std::size_t>(revisions_.size(), tiles_per_tick);
  if (k == 0) return;
  auto it = cursor_ ? revisions_.upper_bound(*cursor_) : revisions_.begin();
  const std::uint32_t every = std::max<std::uint32_t>(settings_.sweep_every_ticks, 1);
  std::vector<std::uint64_t> due;
  for (std::size_t visited = 0; visited < k; ++visited) {
    if (it == revisions_.end()) it = revisions_.begin();
    const std::uint64_t key = it->first;
    cursor_ = key;
    const auto stamp = static_cast<std::uint32_t>(field_.ReadCell(0, tiles::UnpackTile(key), 0, 0, kStamp));
    const std::uint64_t elapsed = static_cast<std::uint32_t>(static_cast<std::uint32_t>(tick_) - stamp);
    bool fades = steps_.drain != 0;
    for (auto step : steps_.mark) fades |= step != 0;
    if (elapsed >= every && fades) due.push_back(key);
    ++it;
  }
  if (due.empty()) return;
  SortUnique(due);
  std::vector<std::uint64_t> changed;
  PrepareTiles(due, changed);
  Settle(due, changed);
}

SurfaceStats Map::Apply(const SurfaceRates& rates) {
  SetRates(rates);
  ++tick_;

  splat_work_.clear();
  std::uint32_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    std::swap(splat_work_, pending_splats_);
  }
  std::stable_sort(splat_work_.begin(), splat_work_.end(), SplatLess);
  const std::size_t count = splat_work_.size();
  const std::size_t n = std::min<std::size_t>(count, settings_.max_splats_per_tick);
  std::vector<SurfaceSplat> batch(splat_work_.begin(), splat_work_.begin() + static_cast<std::ptrdiff_t>(n));
  ApplySplats(batch);
  {
    std::lock_guard lock(mutex_);
    if (n < count) {
      pending_splats_.insert(pending_splats_.begin(), splat_work_.begin() + static_cast<std::ptrdiff_t>(n),
                             splat_work_.end());
    }
    // Splats that arrived during the batch may have pushed the queue past its bound.
    if (pending_splats_.size() > QueueLimit()) {
      const auto over = pending_splats_.size() - QueueLimit();
      dropped_splats_ = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{dropped_splats_} + over, std::numeric_limits<std::uint32_t>::max()));
      pending_splats_.resize(QueueLimit());
    }
    dropped = dropped_splats_;
    dropped_splats_ = 0;
  }

  deposit_work_.clear();
  {
    std::lock_guard lock(mutex_);
    std::swap(deposit_work_, pending_deposits_);
  }
  std::stable_sort(deposit_work_.begin(), deposit_work_.end(), DepositLess);
  const std::uint32_t deposits = ApplyDeposits(deposit_work_);

  Sweep(settings_.decay_tiles_per_tick);

  SurfaceStats stats;
  stats.tiles = static_cast<std::uint32_t>(revisions_.size());
  stats.splats_applied = static_cast<std::uint32_t>(n);
  stats.splats_deferred = static_cast<std::uint32_t>(count - n);
  stats.tiles_over_budget = stats.tiles > settings_.max_tiles ? stats.tiles - settings_.max_tiles : 0;
  stats.revision = revision_;
  stats.deposits_applied = deposits;
  stats.drained = drained_ / 1000;
  drained_ %= 1000;
  stats.splats_dropped = dropped;
  return stats;
}

SurfaceSample Map::Sample(double x, double z) const {
  SurfaceSample out;
  const double t = texel_m_;
  const double gx = x / t - 0.5, gz = z / t - 0.5;
  if (!std::isfinite(gx) || !std::isfinite(gz) || std::fabs(gx) > 1e11 || std::fabs(gz) > 1e11) return out;
  const double bx = std::floor(gx), bz = std::floor(gz);
  const double fx = gx - bx, fz = gz - bz;
  const auto base_x = static_cast<std::int64_t>(bx), base_z = static_cast<std::int64_t>(bz);
  const double capacity = std::max(soak_capacity_, 1.0);
  const auto now = static_cast<std::uint32_t>(tick_);
  double marks[4] = {0, 0, 0, 0}, soak = 0, coat = 0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const std::int64_t tx = base_x + i, tz = base_z + j;
      const std::int64_t tile_x = FloorDiv(tx, kTileSide), tile_z = FloorDiv(tz, kTileSide);
      const std::uint64_t key = KeyOf(tile_x, tile_z);
      const bool nearest = (i == 1) == (fx >= 0.5) && (j == 1) == (fz >= 0.5);
      if (!revisions_.contains(key)) continue;
      const tiles::TileCoord coord = tiles::UnpackTile(key);
      const int lx = static_cast<int>(tx - tile_x * kTileSide), lz = static_cast<int>(tz - tile_z * kTileSide);
      auto read = [&](int layer) { return field_.ReadCell(0, coord, lx, lz, layer); };
      const double w = (i ? fx : 1 - fx) * (j ? fz : 1 - fz);
      const auto elapsed = static_cast<std::int64_t>(static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(read(kStamp))));
      for (int k = 0; k < 4; ++k) {
        marks[k] += w * static_cast<double>(std::max<std::int64_t>(read(k) - elapsed * steps_.mark[k], 0)) / kFull;
      }
      soak += w * std::min(static_cast<double>(std::max<std::int64_t>(read(kSoak) - elapsed * steps_.drain, 0)) / capacity, 1.0);
      coat += w * read(kCoat);
      if (nearest) out.coat_matter = static_cast<std::uint16_t>(read(kCoatMatter));
    }
  }
  out.wet = static_cast<float>(marks[0]);
  out.snow = static_cast<float>(marks[1]);
  out.burnt = static_cast<float>(marks[2]);
  out.trampled = static_cast<float>(marks[3]);
  out.soak = static_cast<float>(soak);
  out.coat = static_cast<float>(coat / 1000.0 / (t * t));
  return out;
}

}  // namespace kemlin::surface::detail
