#include <algorithm>
#include <cmath>
#include <vector>

#include "game/caves/api/cave_build.h"

namespace kemlin::caves {
namespace {

using procgen::volume::Int3;
using procgen::volume::VolumeMesh;

constexpr float kBrickMetres = 16.0f;

std::int32_t FloorBrick(float v) { return static_cast<std::int32_t>(std::floor(v / kBrickMetres)); }

void SetBit(HoleMask& mask, std::int64_t lx, std::int64_t lz) {
  const auto bit = static_cast<std::size_t>(lz * 65 + lx);
  mask[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

HoleMask& MaskOf(std::map<CaveChunk, HoleMask>& holes, std::int64_t cx, std::int64_t cz) {
  auto [it, added] = holes.try_emplace(CaveChunk{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)});
  if (added) it->second.fill(0);
  return it->second;
}

std::int64_t FloorDiv64(std::int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

// World millimetres, halves away from zero, clamped below the open-top marker.
std::int32_t Millimetres(double metres) {
  const double mm = std::round(metres * 1000.0);
  return static_cast<std::int32_t>(std::clamp(mm, -2147483648.0, 2147483646.0));
}

// Leaves out ground triangles far from the cave's air; renumbers the kept vertices in order
// of first use.
void FilterLip(const CaveField& field, VolumeMesh& mesh) {
  const std::size_t triangles = mesh.indices.size() / 3;
  std::vector<math::Float3> centroids(triangles);
  for (std::size_t t = 0; t < triangles; ++t) {
    const math::Float3& a = mesh.positions[mesh.indices[3 * t]];
    const math::Float3& b = mesh.positions[mesh.indices[3 * t + 1]];
    const math::Float3& c = mesh.positions[mesh.indices[3 * t + 2]];
    centroids[t] = {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
  }
  std::vector<CaveSamplePair> pairs(triangles);
  RunCaveSample(field, centroids, pairs);
  const CaveTerrainValues& v = field.terrain_values();
  VolumeMesh kept;
  std::vector<std::uint32_t> remap(mesh.positions.size(), 0xFFFFFFFFu);
  for (std::size_t t = 0; t < triangles; ++t) {
    const math::Float3& c = centroids[t];
    const float w = std::abs(c.y - (SampleHeight(field.patch(), c.x, c.z) + v.lip_lift_m));
    const float r = pairs[t].rock;
    const float s = pairs[t].spike;
    if (std::abs(r) > w && w < std::abs(s) && r < -v.lip_m) continue;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t old = mesh.indices[3 * t + k];
      if (remap[old] == 0xFFFFFFFFu) {
        remap[old] = static_cast<std::uint32_t>(kept.positions.size());
        kept.positions.push_back(mesh.positions[old]);
        kept.normals.push_back(mesh.normals[old]);
      }
      kept.indices.push_back(remap[old]);
    }
  }
  mesh = std::move(kept);
}

}  // namespace

void CutSample(std::map<CaveChunk, HoleMask>& holes, std::int64_t gx, std::int64_t gz) {
  const std::int64_t cx = FloorDiv64(gx), cz = FloorDiv64(gz);
  const std::int64_t lx = gx - 64 * cx, lz = gz - 64 * cz;
  SetBit(MaskOf(holes, cx, cz), lx, lz);
  if (lx == 0) SetBit(MaskOf(holes, cx - 1, cz), 64, lz);
  if (lz == 0) SetBit(MaskOf(holes, cx, cz - 1), lx, 64);
  if (lx == 0 && lz == 0) SetBit(MaskOf(holes, cx - 1, cz - 1), 64, 64);
}

std::vector<Int3> ListBricks(const CavePlan& plan) {
  std::vector<Int3> bricks;
  for (std::int32_t z = FloorBrick(plan.lo[2]); z <= FloorBrick(plan.hi[2]); ++z) {
    for (std::int32_t y = FloorBrick(plan.lo[1]); y <= FloorBrick(plan.hi[1]); ++y) {
      for (std::int32_t x = FloorBrick(plan.lo[0]); x <= FloorBrick(plan.hi[0]); ++x) bricks.push_back({x, y, z});
    }
  }
  return bricks;
}

VolumeMesh MeshCave(const CaveField& field, const std::vector<Int3>& bricks) {
  VolumeMesh cave;
  const procgen::volume::MeshSettings settings{0.1f, 0.0f};
  procgen::volume::SampledVolume volume;
  VolumeMesh mesh;
  for (const Int3& brick : bricks) {
    volume = {};
    procgen::volume::SampleBricks(volume, field, kCaveGrid, brick);
    mesh = {};
    procgen::volume::ExtractMesh(mesh, volume, settings);
    if (mesh.indices.empty()) continue;
    FilterLip(field, mesh);
    procgen::volume::MergeMesh(cave, mesh);
  }
  return cave;
}

bool ColumnOf(std::span<const float> values, float y0, float ground, double world_y, CaveColumn& column) {
  struct Interval {
    float bottom;
    float top;
    bool closed;
  };
  Interval intervals[4];
  std::size_t count = 0, dropped = 0;
  for (std::size_t j = 1; j < values.size(); ++j) {
    const float u = values[j - 1], v = values[j];
    if (!(u <= 0.0f && v > 0.0f) && !(v <= 0.0f && u > 0.0f)) continue;
    const float crossing = y0 + 0.5f * static_cast<float>(j - 1) + 0.5f * u / (u - v);
    if (u <= 0.0f) {
      // Only the first three and the last interval are kept: overwrite the fourth onwards.
      if (count == 4) {
        intervals[3] = {crossing, 0.0f, false};
        ++dropped;
      } else {
        intervals[count++] = {crossing, 0.0f, false};
      }
    } else if (count > 0 && !intervals[count - 1].closed) {
      intervals[count - 1].top = crossing;
      intervals[count - 1].closed = true;
    }
  }
  if (count == 0) return false;
  const bool several = count + dropped >= 2;
  if (!intervals[count - 1].closed && !several && !(intervals[0].bottom < ground - 0.5f)) return false;
  column.count = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < 4; ++i) column.intervals[i] = CaveColumn::Interval{};
  for (std::size_t i = 0; i < count; ++i) {
    column.intervals[i].bottom = Millimetres(double{intervals[i].bottom} + world_y);
    column.intervals[i].top = intervals[i].closed ? Millimetres(double{intervals[i].top} + world_y) : kOpenTop;
  }
  return true;
}

std::vector<CaveColumn> CutColumns(const CaveField& field, const CavePlan& plan,
                                   const std::array<double, 3>& position) {
  std::vector<CaveColumn> columns;
  const auto z_first = static_cast<std::int64_t>(std::floor(double{plan.lo[2]} + position[2]));
  const auto z_last = static_cast<std::int64_t>(std::floor(double{plan.hi[2]} + position[2]));
  const auto x_first = static_cast<std::int64_t>(std::floor(double{plan.lo[0]} + position[0]));
  const auto x_last = static_cast<std::int64_t>(std::floor(double{plan.hi[0]} + position[0]));
  std::vector<math::Float3> points;
  std::vector<float> values;
  for (std::int64_t z = z_first; z <= z_last; ++z) {
    for (std::int64_t x = x_first; x <= x_last; ++x) {
      const auto cx = static_cast<float>(static_cast<double>(x) + 0.5 - position[0]);
      const auto cz = static_cast<float>(static_cast<double>(z) + 0.5 - position[2]);
      const float g = SampleHeight(field.patch(), cx, cz);
      const float y0 = plan.lo[1] - 0.5f;
      const auto n = static_cast<std::int32_t>(std::ceil((std::max(g, plan.hi[1]) + 1.0f - y0) * 2.0f));
      points.resize(static_cast<std::size_t>(n) + 1);
      values.resize(points.size());
      for (std::int32_t j = 0; j <= n; ++j) points[j] = {cx, y0 + 0.5f * static_cast<float>(j), cz};
      field.Sample(points, values);
      CaveColumn column;
      column.x = static_cast<std::int32_t>(x);
      column.z = static_cast<std::int32_t>(z);
      if (ColumnOf(values, y0, g, position[1], column)) columns.push_back(column);
    }
  }
  return columns;
}

Built BuildCave(const BuildInput& input) {
  Built built;
  built.position = input.position;
  const CaveShapeValues shape = ReadCaveShape();
  const CaveField field(input.plan, input.patch, CaveTerrainValues{shape.lip_lift_m, shape.lip_m, shape.hole_m});

  const VolumeMesh mesh = MeshCave(field, ListBricks(input.plan));
  built.triangles = static_cast<std::uint32_t>(mesh.indices.size() / 3);
  built.columns = CutColumns(field, input.plan, input.position);
  if (!mesh.indices.empty()) {
    built.collider = physics::Shape::FromMesh(physics::MeshDesc{&mesh.positions.front().x, mesh.positions.size(),
                                                                mesh.indices.data(), mesh.indices.size()});
  }

  const TerrainPatch& patch = field.patch();
  if (patch.nx > 0 && patch.nz > 0) {
    std::vector<math::Float3> points;
    points.reserve(static_cast<std::size_t>(patch.nx) * patch.nz);
    for (std::int32_t j = 0; j < patch.nz; ++j) {
      const float z = patch.z0 + static_cast<float>(j) * patch.spacing;
      for (std::int32_t i = 0; i < patch.nx; ++i) {
        const float x = patch.x0 + static_cast<float>(i) * patch.spacing;
        points.push_back({x, SampleHeight(patch, x, z), z});
      }
    }
    std::vector<CaveSamplePair> pairs(points.size());
    RunCaveSample(field, points, pairs);
    for (std::size_t k = 0; k < points.size(); ++k) {
      if (!(pairs[k].rock > -shape.hole_m)) continue;
      ++built.samples_cut;
      const auto gx = static_cast<std::int64_t>(std::nearbyint(double{points[k].x} + input.position[0]));
      const auto gz = static_cast<std::int64_t>(std::nearbyint(double{points[k].z} + input.position[2]));
      CutSample(built.holes, gx, gz);
    }
  }
  return built;
}

}  // namespace kemlin::caves
