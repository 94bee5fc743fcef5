#include "game/worldgen/api/shared_erosion_map.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <mutex>

#include "engine/jobs/api/wait.h"
#include "engine/procgen/api/cache.h"
#include "game/worldgen/api/erosion_grid.h"

namespace kemlin::worldgen {
namespace {

constexpr std::uint32_t kStoredFormVersion = 1;
constexpr auto kCells = static_cast<std::uint64_t>(kErosionCells);

struct Entry {
  std::uint64_t identity = 0;
  std::uint64_t seed = 0;
  std::shared_ptr<const ErosionMap> map;
};

struct ErosionMapState {
  std::mutex mutex;
  std::array<Entry, 4> ring;
  std::size_t replace_next = 0;
  std::deque<Entry> pinned;  // a deque keeps entries in place while it grows
  std::atomic<const Entry*> last_pinned{nullptr};

  ~ErosionMapState() {
    last_pinned.store(nullptr, std::memory_order_release);
    while (!pinned.empty()) pinned.pop_front();
    for (std::size_t k = ring.size(); k-- > 0;) ring[k].map.reset();
  }
};

ErosionMapState& State() {
  static ErosionMapState state;
  return state;
}

class CountedLock {
 public:
  explicit CountedLock(std::mutex& mutex) : lock_(mutex) { jobs::CountLockAcquisition(); }

 private:
  std::lock_guard<std::mutex> lock_;
};

// Appends little-endian values (the build machines are little-endian; checked below).
static_assert(std::endian::native == std::endian::little);

template <typename T>
void Put(std::vector<std::uint8_t>& out, T value) {
  const auto at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

template <typename T>
void PutArray(std::vector<std::uint8_t>& out, const std::vector<T>& values) {
  Put<std::uint64_t>(out, values.size());
  const auto at = out.size();
  out.resize(at + values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(out.data() + at, values.data(), values.size() * sizeof(T));
}

class PayloadReader {
 public:
  explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  template <typename T>
  bool Get(T& value) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }

  template <typename T>
  bool GetArray(std::vector<T>& values) {
    std::uint64_t count = 0;
    if (!Get(count) || count > (bytes_.size() - at_) / sizeof(T)) return false;
    values.resize(static_cast<std::size_t>(count));
    if (count != 0) std::memcpy(values.data(), bytes_.data() + at_, values.size() * sizeof(T));
    at_ += values.size() * sizeof(T);
    return true;
  }

  bool Done() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool IndexOrNone(std::int32_t index, std::size_t size) {
  return index == -1 || (index >= 0 && static_cast<std::size_t>(index) < size);
}

bool IsCell(std::int32_t index) { return index >= 0 && static_cast<std::uint64_t>(index) < kCells; }

// Readers index every array up to the grid sizes and follow the table indices without
// checks, so a payload must carry exactly those.
bool HasUsableShape(const ErosionMap& map) {
  const DrainageTables& d = map.drainage;
  if (map.height_delta_cm.size() != kCells + 1 || map.water_level_cm.size() != kCells ||
      map.flow_cm_s.size() != 2 * kCells || map.water_kind.size() != kCells || d.ground_cm.size() != kCells ||
      d.filled_cm.size() != kCells || d.receiver.size() != kCells || d.flood_order.size() > kCells ||
      d.catchment_m2.size() != kCells || d.cell_basin.size() != kCells) {
    return false;
  }
  if (std::any_of(map.water_kind.begin(), map.water_kind.end(), [](std::uint8_t k) { return k > 3; })) return false;
  if (!std::all_of(d.receiver.begin(), d.receiver.end(), IsCell)) return false;
  if (!std::all_of(d.flood_order.begin(), d.flood_order.end(), IsCell)) return false;
  const std::size_t basins = d.basins.size();
  if (!std::all_of(d.cell_basin.begin(), d.cell_basin.end(),
                   [basins](std::int32_t b) { return IndexOrNone(b, basins); })) {
    return false;
  }
  for (const Basin& b : d.basins) {
    if (!IndexOrNone(b.parent, basins) || !IndexOrNone(b.overflow, basins) || !IndexOrNone(b.downstream, basins) ||
        !IsCell(b.outlet_cell) || b.first_stage < 0 || b.stage_count < 0 ||
        static_cast<std::uint64_t>(b.first_stage) + static_cast<std::uint64_t>(b.stage_count) > d.stages.size()) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<const ErosionMap> Build(const ErosionBuildContext& context, ErosionBuildFunction build) {
  auto map = std::make_shared<ErosionMap>();
  build(*map, *context.generator, context.world_seed);
  return map;
}

// Run with the mutex held.
std::shared_ptr<const ErosionMap> FindOrBuildErosionMap(ErosionMapState& state, std::uint64_t identity,
                                                        std::uint64_t seed, const ErosionBuildContext& context,
                                                        ErosionBuildFunction build) {
  for (const Entry& entry : state.ring) {
    if (entry.map != nullptr && entry.identity == identity && entry.seed == seed) return entry.map;
  }
  std::shared_ptr<const ErosionMap> result;
  if (procgen::Cache* cache = ErosionCacheSlot().load(std::memory_order_acquire); cache == nullptr) {
    result = Build(context, build);
  } else {
    const procgen::Hash128 key = ErosionCacheKey(identity, seed);
    if (const procgen::Payload payload = cache->Load(key, /*keep=*/false); payload != nullptr) {
      auto parsed = std::make_shared<ErosionMap>();
      if (ParseErosionMap(*payload, *parsed)) result = std::move(parsed);
    }
    if (result == nullptr) {
      result = Build(context, build);
      cache->Write(key, SerializeErosionMap(*result));
    }
  }
  Entry& slot = state.ring[state.replace_next];
  slot = Entry{identity, seed, result};
  state.replace_next = (state.replace_next + 1) % state.ring.size();
  return result;
}

}  // namespace

std::atomic<procgen::Cache*>& ErosionCacheSlot() {
  static std::atomic<procgen::Cache*> slot{nullptr};
  return slot;
}

void MarkFrameThread(std::atomic<std::uint64_t>* counter) { jobs::SetThreadLockCounter(counter); }

std::shared_ptr<const ErosionMap> SharedErosionMap(std::uint64_t identity, std::uint64_t seed,
                                                   const ErosionBuildContext& context, ErosionBuildFunction build) {
  ErosionMapState& state = State();
  if (const Entry* last = state.last_pinned.load(std::memory_order_acquire);
      last != nullptr && last->identity == identity && last->seed == seed) {
    return last->map;
  }
  CountedLock lock(state.mutex);
  return FindOrBuildErosionMap(state, identity, seed, context, build);
}

const ErosionMap* PinnedErosionMap(std::uint64_t identity, std::uint64_t seed, const ErosionBuildContext& context,
                                   ErosionBuildFunction build) {
  ErosionMapState& state = State();
  if (const Entry* last = state.last_pinned.load(std::memory_order_acquire);
      last != nullptr && last->identity == identity && last->seed == seed) {
    return last->map.get();
  }
  CountedLock lock(state.mutex);
  for (const Entry& entry : state.pinned) {
    if (entry.identity == identity && entry.seed == seed) {
      state.last_pinned.store(&entry, std::memory_order_release);
      return entry.map.get();
    }
  }
  state.pinned.push_back(Entry{identity, seed, FindOrBuildErosionMap(state, identity, seed, context, build)});
  state.last_pinned.store(&state.pinned.back(), std::memory_order_release);
  return state.pinned.back().map.get();
}

procgen::Hash128 ErosionCacheKey(std::uint64_t identity, std::uint64_t seed) {
  std::array<std::uint8_t, 37> bytes{};
  std::memcpy(bytes.data(), "worldgen.erosion", 17);  // with its terminating zero
  std::memcpy(bytes.data() + 17, &identity, 8);
  std::memcpy(bytes.data() + 25, &seed, 8);
  const std::uint32_t version = kStoredFormVersion;
  std::memcpy(bytes.data() + 33, &version, 4);
  const XXH128_hash_t digest = XXH3_128bits(bytes.data(), bytes.size());
  return procgen::Hash128{digest.high64, digest.low64};
}

std::vector<std::uint8_t> SerializeErosionMap(const ErosionMap& map) {
  const DrainageTables& d = map.drainage;
  std::vector<std::uint8_t> out;
  out.reserve(9 * 4 * kCells + 4 * kCells);
  Put<std::uint32_t>(out, kStoredFormVersion);
  PutArray(out, map.height_delta_cm);
  PutArray(out, map.water_level_cm);
  PutArray(out, map.flow_cm_s);
  PutArray(out, map.water_kind);
  Put<std::int32_t>(out, map.sea_level_cm);
  PutArray(out, d.ground_cm);
  PutArray(out, d.filled_cm);
  PutArray(out, d.receiver);
  PutArray(out, d.flood_order);
  PutArray(out, d.catchment_m2);
  PutArray(out, d.cell_basin);
  Put<std::uint64_t>(out, d.basins.size() * 10);
  for (const Basin& b : d.basins) {
    for (const std::int64_t word : {std::int64_t{b.parent}, std::int64_t{b.overflow}, std::int64_t{b.downstream},
                                    std::int64_t{b.spill_cm}, std::int64_t{b.floor_cm}, std::int64_t{b.outlet_cell},
                                    b.capacity_ml, b.area_m2, std::int64_t{b.first_stage},
                                    std::int64_t{b.stage_count}}) {
      Put(out, word);
    }
  }
  Put<std::uint64_t>(out, d.stages.size() * 3);
  for (const BasinStage& s : d.stages) {
    Put(out, std::int64_t{s.level_cm});
    Put(out, s.volume_ml);
    Put(out, s.area_m2);
  }
  Put<std::uint64_t>(out, map.content_hash);
  return out;
}

bool ParseErosionMap(std::span<const std::uint8_t> payload, ErosionMap& map) {
  map = ErosionMap{};
  PayloadReader in(payload);
  std::uint32_t version = 0;
  if (!in.Get(version) || version != kStoredFormVersion) return false;
  DrainageTables& d = map.drainage;
  if (!in.GetArray(map.height_delta_cm) || !in.GetArray(map.water_level_cm) || !in.GetArray(map.flow_cm_s) ||
      !in.GetArray(map.water_kind) || !in.Get(map.sea_level_cm) || !in.GetArray(d.ground_cm) ||
      !in.GetArray(d.filled_cm) || !in.GetArray(d.receiver) || !in.GetArray(d.flood_order) ||
      !in.GetArray(d.catchment_m2) || !in.GetArray(d.cell_basin)) {
    return false;
  }
  std::vector<std::int64_t> words;
  if (!in.GetArray(words) || words.size() % 10 != 0) return false;
  d.basins.resize(words.size() / 10);
  for (std::size_t k = 0; k < d.basins.size(); ++k) {
    const std::int64_t* w = words.data() + 10 * k;
    const auto low = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    d.basins[k] = Basin{low(w[0]), low(w[1]), low(w[2]), low(w[3]), low(w[4]), low(w[5]),
                        w[6],      w[7],      low(w[8]), low(w[9])};
  }
  if (!in.GetArray(words) || words.size() % 3 != 0) return false;
  d.stages.resize(words.size() / 3);
  for (std::size_t k = 0; k < d.stages.size(); ++k) {
    const std::int64_t* w = words.data() + 3 * k;
    d.stages[k].level_cm = static_cast<std::int32_t>(static_cast<std::uint32_t>(w[0]));
    d.stages[k].volume_ml = w[1];
    d.stages[k].area_m2 = w[2];
  }
  if (!in.Get(map.content_hash) || !in.Done()) return false;
  return map.ContentHash() == map.content_hash && HasUsableShape(map);
}

std::int32_t SampleBSpline(std::span<const std::int32_t> grid, std::int32_t x, std::int32_t z) {
  constexpr std::int32_t n = kErosionGridSize;
  const std::int32_t big_x = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{x} + 4096, 0, 8192));
  const std::int32_t big_z = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{z} + 4096, 0, 8192));
  const std::int32_t i = big_x / 16, j = big_z / 16, fx = big_x % 16, fz = big_z % 16;
  const auto weights = [](std::int32_t f) {
    return std::array<std::int32_t, 4>{(16 - f) * (16 - f) * (16 - f), 3 * f * f * f - 96 * f * f + 16384,
                                       -3 * f * f * f + 48 * f * f + 768 * f + 4096, f * f * f};
  };
  const std::array<std::int32_t, 4> wx = weights(fx), wz = weights(fz);
  const std::array<std::int32_t, 4> cols{std::max(i - 1, 0), i, std::min(i + 1, n - 1), std::min(i + 2, n - 1)};
  const std::array<std::int32_t, 4> rows{std::max(j - 1, 0), j, std::min(j + 1, n - 1), std::min(j + 2, n - 1)};
  std::int32_t t = 0;
  for (int k = 0; k < 4; ++k) {
    const std::int32_t* row = grid.data() + static_cast<std::ptrdiff_t>(rows[k]) * n;
    const std::int32_t r = (wx[0] * row[cols[0]] + wx[1] * row[cols[1]] + wx[2] * row[cols[2]] + wx[3] * row[cols[3]]) >> 12;
    t += wz[k] * r;
  }
  t = t >= 0 ? t + 73'728 : t - 73'728;
  return t / 147'456;
}

}  // namespace kemlin::worldgen
