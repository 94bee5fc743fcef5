#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "game/caves/api/cave_field.h"
#include "game/caves/api/cave_sample_body.h"

namespace kemlin::caves {
namespace {

using shader::CaveSampleParams;
static_assert(sizeof(CaveSampleParams) == 36);

constexpr float kCell = 8.0f;
constexpr std::size_t kBatch = 4096;
constexpr std::uint32_t kGroup = 64;

std::int32_t FloorDiv8(float v) { return static_cast<std::int32_t>(std::floor(v / kCell)); }

bool Overlaps(const float lo[3], const float hi[3], const float clo[3], const float chi[3]) {
  for (int i = 0; i < 3; ++i) {
    if (hi[i] < clo[i] || lo[i] > chi[i]) return false;
  }
  return true;
}

void CapsuleBox(const CaveCapsule& c, float lo[3], float hi[3]) {
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::min(c.a[i] - c.ra, c.b[i] - c.rb);
    hi[i] = std::max(c.a[i] + c.ra, c.b[i] + c.rb);
  }
}

void Append(CaveCell& cell, const void* record) {
  std::array<float, 4> halves[2];
  std::memcpy(halves, record, 32);
  cell.items.push_back(halves[0]);
  cell.items.push_back(halves[1]);
}

// The piece list of points outside the grid or of empty cells: one zeroed record.
const CaveCell& EmptyCell() {
  static const CaveCell cell = [] {
    CaveCell c;
    c.items.assign(2, std::array<float, 4>{0, 0, 0, 0});
    return c;
  }();
  return cell;
}

}  // namespace

float SampleHeight(const TerrainPatch& patch, float x, float z) {
  if (patch.nx <= 0 || patch.nz <= 0 || patch.heights.empty()) return 0.0f;
  float gx = (x - patch.x0) / patch.spacing;
  float gz = (z - patch.z0) / patch.spacing;
  gx = std::clamp(gx, 0.0f, static_cast<float>(patch.nx - 1));
  gz = std::clamp(gz, 0.0f, static_cast<float>(patch.nz - 1));
  const std::int32_t ix = std::min(static_cast<std::int32_t>(gx), std::max(patch.nx - 2, 0));
  const std::int32_t iz = std::min(static_cast<std::int32_t>(gz), std::max(patch.nz - 2, 0));
  const std::int32_t ix1 = std::min(ix + 1, patch.nx - 1);
  const std::int32_t iz1 = std::min(iz + 1, patch.nz - 1);
  auto h = [&](std::int32_t a, std::int32_t b) { return patch.heights[static_cast<std::size_t>(b) * patch.nx + a]; };
  const float fx = gx - static_cast<float>(ix);
  const float fz = gz - static_cast<float>(iz);
  const float row0 = h(ix, iz) + (h(ix1, iz) - h(ix, iz)) * fx;
  const float row1 = h(ix, iz1) + (h(ix1, iz1) - h(ix, iz1)) * fx;
  return row0 + (row1 - row0) * fz;
}

CaveField::CaveField(const CavePlan& plan, TerrainPatch patch, CaveTerrainValues values)
    : seed_(static_cast<std::uint32_t>(plan.seed) ^ static_cast<std::uint32_t>(plan.seed >> 32)),
      blend_m_(plan.blend_m),
      noise_m_(plan.noise_m),
      noise_scale_m_(plan.noise_scale_m),
      patch_(std::move(patch)),
      values_(values) {
  const float reach = plan.blend_m + kCell + plan.noise_m;
  for (int i = 0; i < 3; ++i) {
    origin_[i] = FloorDiv8(plan.lo[i] - reach);
    size_[i] = FloorDiv8(plan.hi[i] + reach) - origin_[i] + 1;
    if (size_[i] < 0) size_[i] = 0;
  }
  cells_.resize(static_cast<std::size_t>(size_[0]) * size_[1] * size_[2]);
  std::size_t index = 0;
  for (std::int32_t z = 0; z < size_[2]; ++z) {
    for (std::int32_t y = 0; y < size_[1]; ++y) {
      for (std::int32_t x = 0; x < size_[0]; ++x, ++index) {
        const std::int32_t c[3] = {x + origin_[0], y + origin_[1], z + origin_[2]};
        float clo[3], chi[3];
        for (int i = 0; i < 3; ++i) {
          clo[i] = kCell * static_cast<float>(c[i]) - reach;
          chi[i] = kCell * static_cast<float>(c[i]) + kCell + reach;
        }
        CaveCell& cell = cells_[index];
        float lo[3], hi[3];
        for (const CaveCapsule& k : plan.capsules) {
          CapsuleBox(k, lo, hi);
          if (Overlaps(lo, hi, clo, chi)) {
            Append(cell, &k);
            ++cell.capsules;
          }
        }
        for (const CaveEllipsoid& e : plan.chambers) {
          for (int i = 0; i < 3; ++i) {
            lo[i] = e.centre[i] - e.radii[i];
            hi[i] = e.centre[i] + e.radii[i];
          }
          if (Overlaps(lo, hi, clo, chi)) {
            Append(cell, &e);
            ++cell.chambers;
          }
        }
        for (const CaveCapsule& k : plan.spikes) {
          CapsuleBox(k, lo, hi);
          if (Overlaps(lo, hi, clo, chi)) {
            Append(cell, &k);
            ++cell.spikes;
          }
        }
      }
    }
  }
}

const CaveCell* CaveField::CellAt(std::int32_t x, std::int32_t y, std::int32_t z) const {
  const std::int32_t l[3] = {x - origin_[0], y - origin_[1], z - origin_[2]};
  for (int i = 0; i < 3; ++i) {
    if (l[i] < 0 || l[i] >= size_[i]) return nullptr;
  }
  return &cells_[(static_cast<std::size_t>(l[2]) * size_[1] + l[1]) * size_[0] + l[0]];
}

void CaveField::Run(std::span<const math::Float3> points, std::span<CaveSamplePair> pairs) const {
  const std::size_t n = std::min(points.size(), pairs.size());
  std::vector<float> batch(std::min(n, kBatch) * 4);
  std::size_t first = 0;
  while (first < n) {
    auto cell_of = [&](const math::Float3& p) {
      return CellAt(FloorDiv8(p.x), FloorDiv8(p.y), FloorDiv8(p.z));
    };
    const CaveCell* cell = cell_of(points[first]);
    std::size_t end = first + 1;
    while (end < n && cell_of(points[end]) == cell) ++end;
    const CaveCell& list = (cell != nullptr && !cell->items.empty()) ? *cell : EmptyCell();
    for (std::size_t start = first; start < end; start += kBatch) {
      const std::size_t count = std::min(kBatch, end - start);
      for (std::size_t i = 0; i < count; ++i) {
        batch[4 * i] = points[start + i].x;
        batch[4 * i + 1] = points[start + i].y;
        batch[4 * i + 2] = points[start + i].z;
        batch[4 * i + 3] = 0.0f;
      }
      const CaveSampleParams params{static_cast<std::uint32_t>(count), list.capsules, list.chambers, list.spikes,
                                    seed_, blend_m_, noise_m_, noise_scale_m_, 64.0f};
      const CaveKernelBindings bindings{&params,
                                        batch.data(),
                                        count,
                                        list.items.front().data(),
                                        list.items.size() / 2,
                                        reinterpret_cast<float*>(pairs.data() + start),
                                        count};
      const auto groups = static_cast<std::uint32_t>((count + kGroup - 1) / kGroup);
      for (std::uint32_t g = 0; g < groups; ++g) {
        for (std::uint32_t t = 0; t < kGroup; ++t) CaveSampleThread(g, t, bindings);
      }
    }
    first = end;
  }
}

void CaveField::Sample(std::span<const math::Float3> points, std::span<float> values) const {
  const std::size_t n = std::min(points.size(), values.size());
  std::vector<CaveSamplePair> pairs(n);
  Run(points.first(n), pairs);
  for (std::size_t i = 0; i < n; ++i) {
    const math::Float3& p = points[i];
    const float ground = SampleHeight(patch_, p.x, p.z) + values_.lip_lift_m;
    values[i] = std::min(pairs[i].spike, std::max(p.y - ground, pairs[i].rock));
  }
}

void CaveSampleThread(std::uint32_t group, std::uint32_t thread, const CaveKernelBindings& b) {
  const auto& params = *static_cast<const CaveSampleParams*>(b.params);
  const std::uint64_t i = std::uint64_t{group} * kGroup + thread;
  if (i >= params.count) return;
  const float* p = b.points + 4 * i;
  float rock = 0, spike = 0;
  shader::CaveSamplePoint(b.prims, params, p[0], p[1], p[2], rock, spike);
  b.results[2 * i] = rock;
  b.results[2 * i + 1] = spike;
}

}  // namespace kemlin::caves

extern "C" __attribute__((visibility("default"))) void cave_sample(const kemlin::caves::CaveGroupRange* range,
                                                                   const kemlin::caves::CaveKernelBindings* bindings) {
  const auto& r = *range;
  if (r.start.x >= r.end.x || r.start.y >= r.end.y || r.start.z >= r.end.z) return;
  for (std::uint32_t z = r.start.z; z < r.end.z; ++z) {
    for (std::uint32_t y = r.start.y; y < r.end.y; ++y) {
      for (std::uint32_t x = r.start.x; x < r.end.x; ++x) {
        for (std::uint32_t t = 0; t < 64; ++t) kemlin::caves::CaveSampleThread(x, t, *bindings);
      }
    }
  }
}

extern "C" __attribute__((visibility("default"))) void cave_sample_Group(
    const kemlin::caves::CaveKernelIds* group, const kemlin::caves::CaveKernelBindings* bindings) {
  for (std::uint32_t t = 0; t < 64; ++t) kemlin::caves::CaveSampleThread(group->x, t, *bindings);
}

extern "C" __attribute__((visibility("default"))) void cave_sample_Thread(
    const kemlin::caves::CaveThreadIds* ids, const kemlin::caves::CaveKernelBindings* bindings) {
  kemlin::caves::CaveSampleThread(ids->group.x, ids->thread.x, *bindings);
}
