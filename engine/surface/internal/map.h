#pragma once

// The surface map: a one-slot tile field of 8 layers, a revision per resident tile, the
// tick and the pending queues. Only the module's apply step, its settings observer and the
// state block change the field; Sample reads without a lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/surface/api/surface.h"
#include "engine/tiles/api/tile_field.h"

namespace kemlin::surface::detail {

enum Layer : std::int32_t {
  kWet = 0,
  kSnow = 1,
  kBurnt = 2,
  kTrampled = 3,
  kStamp = 4,
  kSoak = 5,
  kCoatMatter = 6,
  kCoat = 7,
  kLayers = 8,
};

inline constexpr int kTileSide = tiles::kTileSide;
inline constexpr std::int64_t kCoordLimit = (std::int64_t{1} << 36) - 32;

// Per-tick fading derived from the rates.
struct Steps {
  std::int64_t mark[4] = {0, 0, 0, 0};  // wet, snow, burnt, trampled
  std::int64_t drain = 0;               // soak, mm^3 per texel
};
Steps StepsOf(const SurfaceRates& rates, float texel_m);

// 0 or below, or not a number, stands for 0.5.
float EffectiveTexel(float texel_m);

tiles::TileField NewTileField();

class Map final : public SurfaceMap {
 public:
  explicit Map(const SurfaceSettings& settings);

  void Splat(const SurfaceSplat& splat) override;
  std::int64_t Deposit(const SurfaceDeposit& deposit) override;
  SurfaceSample Sample(double x, double z) const override;

  // One tick: queued splats (within the budget) and deposits, then the decay sweep.
  SurfaceStats Apply(const SurfaceRates& rates);
  // New settings; a changed texel size empties a map that holds tiles.
  void Configure(const SurfaceSettings& settings);
  // Replaces the contents with restored ones (a fresh empty field when none is given).
  void InstallRestored(std::optional<tiles::TileField> field, std::uint64_t tick, std::int64_t drained,
                       std::optional<std::uint64_t> cursor);

  // Batches, as Apply runs them (lists already in their sorted order).
  std::uint32_t ApplySplats(const std::vector<SurfaceSplat>& splats);
  std::uint32_t ApplyDeposits(const std::vector<SurfaceDeposit>& deposits);
  void Sweep(std::uint32_t tiles_per_tick);

  float texel_m() const { return texel_m_; }
  const SurfaceSettings& settings() const { return settings_; }
  std::uint64_t tick() const { return tick_; }
  std::uint64_t revision() const { return revision_; }
  std::int64_t drained() const { return drained_; }
  std::optional<std::uint64_t> cursor() const { return cursor_; }
  const tiles::TileField& field() const { return field_; }
  const std::map<std::uint64_t, std::uint64_t>& revisions() const { return revisions_; }
  std::size_t pending_splats() const;
  // Soak of one texel that reads as fully soaked, mm^3 (from the rates of the last tick).
  double soak_capacity() const { return soak_capacity_; }
  // For tests and tools: sets the fading rates without a tick.
  void SetRates(const SurfaceRates& rates);

 private:
  void PrepareTiles(const std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& changed);
  bool CatchUp(std::int32_t* tile);
  void Settle(const std::vector<std::uint64_t>& candidates, const std::vector<std::uint64_t>& changed);
  std::int32_t* LiveTile(std::uint64_t key);
  std::size_t QueueLimit() const;

  SurfaceSettings settings_;
  float texel_m_ = 0.5f;
  tiles::TileField field_;
  std::map<std::uint64_t, std::uint64_t> revisions_;
  std::uint64_t tick_ = 0;
  std::uint64_t revision_ = 0;
  std::int64_t drained_ = 0;
  std::optional<std::uint64_t> cursor_;
  SurfaceRates rates_;
  Steps steps_;
  double soak_capacity_ = 0;

  mutable std::mutex mutex_;
  std::vector<SurfaceSplat> pending_splats_;
  std::vector<SurfaceDeposit> pending_deposits_;
  std::uint32_t dropped_splats_ = 0;
  std::uint32_t queue_budget_ = 256;
  std::vector<SurfaceSplat> splat_work_;
  std::vector<SurfaceDeposit> deposit_work_;
};

// World singleton that owns the map (the service only points at it).
struct MapHandle {
  std::shared_ptr<Map> map;
};

}  // namespace kemlin::surface::detail
