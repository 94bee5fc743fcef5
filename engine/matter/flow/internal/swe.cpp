#include "engine/matter/flow/api/swe.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/jobs/api/parallel_for.h"

namespace kemlin::matter::flow {

std::shared_ptr<tiles::TileField> MakeLiquidTiles() {
  std::vector<tiles::TileChannel> channels(kLiquidChannels);
  channels[kGroundChannel].default_value = kMissingGround;
  return std::make_shared<tiles::TileField>(std::move(channels), kLiquidLevels);
}

namespace swe {
namespace {

constexpr int kSide = tiles::kTileSide;
constexpr int kCells = tiles::kTileCells;
constexpr int kLast = kSide - 1;
constexpr std::int64_t kVolumeMax = 2147483647;

// Direction order: +x, +z, -x, -z, then the four corners.
constexpr std::array<std::array<int, 2>, 8> kDirections = {{
    {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}}};
constexpr int kPlusX = 0;
constexpr int kPlusZ = 1;
constexpr int kMinusX = 2;
constexpr int kMinusZ = 3;

}  // namespace

struct Solver::Buffers {
  std::vector<tiles::TileCoord> tiles;
  std::vector<std::array<std::int32_t, 8>> neighbours;
  std::vector<std::int64_t> outflow;     // 1024 per tile
  std::vector<std::int32_t> old_faces;   // 1024 x then 1024 z per tile
  std::vector<std::uint8_t> calm;        // 1 while nothing in the tile moved
  std::vector<std::uint8_t> wake;        // bit per direction 0..3
};

Solver::Solver() : buffers_(std::make_unique<Buffers>()) {}
Solver::~Solver() = default;

double InverseCubeRoot(double h) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(h);
  double r = std::bit_cast<double>(0x553EF0FF289DD796ull - bits / 3u);
  for (int k = 0; k < 3; ++k) r = (4.0 - h * r * r * r) * r * (1.0 / 3.0);
  return r;
}

namespace {

struct Pass {
  Solver::Buffers& b;
  std::int32_t* data;
  Params p;
  double j_scale;  // ml per step -> m^2/s
  double q_scale;  // m^2/s -> ml per step

  std::int32_t* Channel(std::int32_t t, std::int32_t c) const {
    return data + (static_cast<std::size_t>(t) * kLiquidChannels + static_cast<std::size_t>(c)) * kCells;
  }
  const std::int32_t* OldX(std::int32_t t) const { return b.old_faces.data() + static_cast<std::size_t>(t) * 2 * kCells; }
  const std::int32_t* OldZ(std::int32_t t) const { return OldX(t) + kCells; }
  const std::int64_t* Out(std::int32_t t) const { return b.outflow.data() + static_cast<std::size_t>(t) * kCells; }

  // The new volume of one face between cell a of tile ta and cell cb of tile tb (absent: -1).
  std::int32_t Face(std::int32_t ta, int a, std::int32_t tb, int cb, std::int32_t v0, std::int32_t v_prev,
                    std::int32_t v_next) const {
    if (tb < 0) return 0;
    const std::int32_t ha = Channel(ta, kDepthChannel)[a];
    const std::int32_t hb = Channel(tb, kDepthChannel)[cb];
    if (ha == 0 && hb == 0) return 0;
    const std::int32_t za = Channel(ta, kGroundChannel)[a];
    const std::int32_t zb = Channel(tb, kGroundChannel)[cb];
    if (za == kMissingGround || zb == kMissingGround) return 0;
    const std::int64_t eta_a = 1000 * static_cast<std::int64_t>(za) + ha;
    const std::int64_t eta_b = 1000 * static_cast<std::int64_t>(zb) + hb;
    const std::int64_t hf = std::max(eta_a, eta_b) - 1000 * static_cast<std::int64_t>(std::max(za, zb));
    if (hf <= p.wet_um) return 0;
    const double j = j_scale;
    const double h = static_cast<double>(hf) * 1e-6;
    const double s = static_cast<double>(eta_b - eta_a) * 1e-6;
    const std::int64_t sum = static_cast<std::int64_t>(v_prev) + v_next;
    double q = static_cast<double>(sum) * ((1.0 - p.theta) * 0.5) * j + p.theta * (v0 * j) - h * p.gravity * p.dt * s;
    if (v0 != 0) {
      const double r = InverseCubeRoot(h);
      const double r7 = r * r * r * r * r * r * r;
      q = q / (1.0 + std::fabs(v0 * j) * (p.dt * p.gravity * (p.manning_n * p.manning_n)) * r7);
    }
    const double limit = p.gravity * (p.max_froude * p.max_froude) * (h * h * h);
    if (q * q > limit) q = q < 0 ? -std::sqrt(limit) : std::sqrt(limit);
    double v = q * q_scale;
    if (!(v == v)) return 0;  // settings that make no number move nothing
    v += v < 0 ? -0.5 : 0.5;
    if (v >= static_cast<double>(kVolumeMax)) return static_cast<std::int32_t>(kVolumeMax);
    if (v <= -static_cast<double>(kVolumeMax)) return static_cast<std::int32_t>(-kVolumeMax);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(v));
  }

  void Copy(std::int32_t t) const {
    std::int32_t* old = b.old_faces.data() + static_cast<std::size_t>(t) * 2 * kCells;
    std::memcpy(old, Channel(t, kFaceXChannel), sizeof(std::int32_t) * kCells);
    std::memcpy(old + kCells, Channel(t, kFaceZChannel), sizeof(std::int32_t) * kCells);
  }

  void Faces(std::int32_t t) const {
    const auto& nb = b.neighbours[static_cast<std::size_t>(t)];
    const std::int32_t* ox = OldX(t);
    const std::int32_t* oz = OldZ(t);
    std::int32_t* fx = Channel(t, kFaceXChannel);
    std::int32_t* fz = Channel(t, kFaceZChannel);
    for (int i = 0; i < kSide; ++i) {
      for (int jj = 0; jj < kSide; ++jj) {
        const int a = i * kSide + jj;
        {
          const std::int32_t tb = jj < kLast ? t : nb[kPlusX];
          const int cb = jj < kLast ? a + 1 : i * kSide;
          const std::int32_t v0 = ox[a];
          std::int32_t v_prev = v0;
          if (jj > 0) {
            v_prev = ox[a - 1];
          } else if (nb[kMinusX] >= 0) {
            v_prev = OldX(nb[kMinusX])[i * kSide + kLast];
          }
          const std::int32_t v_next = tb >= 0 ? OldX(tb)[cb] : 0;
          fx[a] = Face(t, a, tb, cb, v0, v_prev, v_next);
        }
        {
          const std::int32_t tb = i < kLast ? t : nb[kPlusZ];
          const int cb = i < kLast ? a + kSide : jj;
          const std::int32_t v0 = oz[a];
          std::int32_t v_prev = v0;
          if (i > 0) {
            v_prev = oz[a - kSide];
          } else if (nb[kMinusZ] >= 0) {
            v_prev = OldZ(nb[kMinusZ])[kLast * kSide + jj];
          }
          const std::int32_t v_next = tb >= 0 ? OldZ(tb)[cb] : 0;
          fz[a] = Face(t, a, tb, cb, v0, v_prev, v_next);
        }
      }
    }
  }

  // The x-face on cell a's -x side and the z-face on its -z side (0 when that tile is absent).
  std::int32_t LeftX(std::int32_t t, int i, int jj) const {
    if (jj > 0) return Channel(t, kFaceXChannel)[i * kSide + jj - 1];
    const std::int32_t n = b.neighbours[static_cast<std::size_t>(t)][kMinusX];
    return n >= 0 ? Channel(n, kFaceXChannel)[i * kSide + kLast] : 0;
  }
  std::int32_t BelowZ(std::int32_t t, int i, int jj) const {
    if (i > 0) return Channel(t, kFaceZChannel)[(i - 1) * kSide + jj];
    const std::int32_t n = b.neighbours[static_cast<std::size_t>(t)][kMinusZ];
    return n >= 0 ? Channel(n, kFaceZChannel)[kLast * kSide + jj] : 0;
  }

  void Outflow(std::int32_t t) const {
    const std::int32_t* fx = Channel(t, kFaceXChannel);
    const std::int32_t* fz = Channel(t, kFaceZChannel);
    std::int64_t* out = b.outflow.data() + static_cast<std::size_t>(t) * kCells;
    for (int i = 0; i < kSide; ++i) {
      for (int jj = 0; jj < kSide; ++jj) {
        const int a = i * kSide + jj;
        out[a] = std::max<std::int64_t>(0, fx[a]) + std::max<std::int64_t>(0, fz[a]) +
                 std::max<std::int64_t>(0, -static_cast<std::int64_t>(LeftX(t, i, jj))) +
                 std::max<std::int64_t>(0, -static_cast<std::int64_t>(BelowZ(t, i, jj)));
      }
    }
  }

  static void Limit(std::int32_t& v, std::int64_t depth, std::int64_t out) {
    if (out > depth) v = static_cast<std::int32_t>(static_cast<std::int64_t>(v) * depth / out);
  }

  void Limiter(std::int32_t t) const {
    const auto& nb = b.neighbours[static_cast<std::size_t>(t)];
    std::int32_t* fx = Channel(t, kFaceXChannel);
    std::int32_t* fz = Channel(t, kFaceZChannel);
    const std::int32_t* depth = Channel(t, kDepthChannel);
    const std::int64_t* out = Out(t);
    for (int i = 0; i < kSide; ++i) {
      for (int jj = 0; jj < kSide; ++jj) {
        const int a = i * kSide + jj;
        if (fx[a] > 0) {
          Limit(fx[a], depth[a], out[a]);
        } else if (fx[a] < 0) {
          const std::int32_t tb = jj < kLast ? t : nb[kPlusX];
          const int cb = jj < kLast ? a + 1 : i * kSide;
          if (tb >= 0) Limit(fx[a], Channel(tb, kDepthChannel)[cb], Out(tb)[cb]);
        }
        if (fz[a] > 0) {
          Limit(fz[a], depth[a], out[a]);
        } else if (fz[a] < 0) {
          const std::int32_t tb = i < kLast ? t : nb[kPlusZ];
          const int cb = i < kLast ? a + kSide : jj;
          if (tb >= 0) Limit(fz[a], Channel(tb, kDepthChannel)[cb], Out(tb)[cb]);
        }
      }
    }
  }

  void Update(std::int32_t t) const {
    const auto& nb = b.neighbours[static_cast<std::size_t>(t)];
    const std::int32_t* fx = Channel(t, kFaceXChannel);
    const std::int32_t* fz = Channel(t, kFaceZChannel);
    std::int32_t* depth = Channel(t, kDepthChannel);
    bool calm = true;
    std::uint8_t wake = 0;
    for (int i = 0; i < kSide; ++i) {
      for (int jj = 0; jj < kSide; ++jj) {
        const int a = i * kSide + jj;
        const std::int64_t left = LeftX(t, i, jj);
        const std::int64_t below = BelowZ(t, i, jj);
        const std::int64_t in = left + below;
        const std::int64_t out = static_cast<std::int64_t>(fx[a]) + fz[a];
        const std::int64_t now = static_cast<std::int64_t>(depth[a]) + in - out;
        depth[a] = static_cast<std::int32_t>(now);
        const std::int64_t m = std::max({std::abs(left), std::abs(below), std::abs(static_cast<std::int64_t>(fx[a])),
                                         std::abs(static_cast<std::int64_t>(fz[a]))});
        if (std::abs(in - out) > p.calm_um || m > p.calm_um) calm = false;
        if ((in != out || m != 0) && now > p.wet_um) {
          if (jj == 0 && nb[kMinusX] < 0) wake |= 1u << kMinusX;
          if (jj == kLast && nb[kPlusX] < 0) wake |= 1u << kPlusX;
          if (i == 0 && nb[kMinusZ] < 0) wake |= 1u << kMinusZ;
          if (i == kLast && nb[kPlusZ] < 0) wake |= 1u << kPlusZ;
        }
      }
    }
    b.calm[static_cast<std::size_t>(t)] = calm ? 1 : 0;
    b.wake[static_cast<std::size_t>(t)] = wake;
  }
};

// The neighbour in direction d, or nullopt when its coordinate leaves 32 bits.
bool Neighbour(tiles::TileCoord tile, int d, tiles::TileCoord& out) {
  const std::int64_t x = static_cast<std::int64_t>(tile.x) + kDirections[static_cast<std::size_t>(d)][0];
  const std::int64_t y = static_cast<std::int64_t>(tile.y) + kDirections[static_cast<std::size_t>(d)][1];
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
  out = tiles::TileCoord{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
  return true;
}

void Prepare(Solver::Buffers& b, const std::vector<tiles::TileCoord>& live) {
  const std::size_t n = live.size();
  if (b.tiles != live) {
    b.tiles = live;
    b.neighbours.assign(n, {});
    for (std::size_t t = 0; t < n; ++t) {
      for (int d = 0; d < 8; ++d) {
        tiles::TileCoord key;
        std::int32_t found = -1;
        if (Neighbour(live[t], d, key)) {
          const auto it = std::lower_bound(live.begin(), live.end(), key);
          if (it != live.end() && *it == key) found = static_cast<std::int32_t>(it - live.begin());
        }
        b.neighbours[t][static_cast<std::size_t>(d)] = found;
      }
    }
  }
  b.outflow.resize(n * kCells);
  b.old_faces.resize(n * 2 * kCells);
  b.calm.assign(n, 1);
  b.wake.assign(n, 0);
}

}  // namespace

StepResult Step(Solver& solver, jobs::Scheduler* scheduler, tiles::TileField& field, const Params& params) {
  Solver::Buffers& b = solver.buffers();
  const tiles::TileSlot& level = field.slot(0);
  Prepare(b, level.tiles);
  const std::uint64_t count = b.tiles.size();
  StepResult result;
  if (count == 0) return result;
  const Pass pass{b, field.Data(0).data(), params, 1e-6 / params.dt, params.dt * 1e6};

  ParallelFor(scheduler, count, [&pass](std::uint64_t t) { pass.Copy(static_cast<std::int32_t>(t)); });
  ParallelFor(scheduler, count, [&pass](std::uint64_t t) { pass.Faces(static_cast<std::int32_t>(t)); });
  ParallelFor(scheduler, count, [&pass](std::uint64_t t) { pass.Outflow(static_cast<std::int32_t>(t)); });
  ParallelFor(scheduler, count, [&pass](std::uint64_t t) { pass.Limiter(static_cast<std::int32_t>(t)); });
  ParallelFor(scheduler, count, [&pass](std::uint64_t t) { pass.Update(static_cast<std::int32_t>(t)); });

  for (std::size_t t = 0; t < count; ++t) {
    if (b.calm[t] != 0) result.calm.push_back(b.tiles[t]);
    for (int d = 0; d < 4; ++d) {
      tiles::TileCoord key;
      if ((b.wake[t] & (1u << d)) != 0 && Neighbour(b.tiles[t], d, key)) result.wake.push_back(key);
    }
  }
  std::sort(result.wake.begin(), result.wake.end());
  result.wake.erase(std::unique(result.wake.begin(), result.wake.end()), result.wake.end());
  return result;
}

}  // namespace swe
}  // namespace kemlin::matter::flow
