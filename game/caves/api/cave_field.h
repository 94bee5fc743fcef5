#pragma once

// The signed field of one cave in cave-local metres: negative in solid ground (rock under
// the lifted terrain that the cave's air does not reach, and the spikes), positive in air.
// Values come from the `cave_sample` kernel, handed only the plan's pieces listed for the
// point's 8 m cell. Also the kernel's exported CPU entry points.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/procgen/api/volume.h"
#include "game/caves/api/cave_plan.h"

namespace kemlin::caves {

// Terrain heights around a cave, metres relative to the entrance height, rows along z with
// x fastest.
struct TerrainPatch {
  float x0 = 0, z0 = 0;
  float spacing = 1.0f;
  std::int32_t nx = 0, nz = 0;
  std::vector<float> heights;
};

// The patch's bilinear height at cave-local (x, z), clamped to its edges; 0 when empty.
float SampleHeight(const TerrainPatch& patch, float x, float z);

// One kernel answer.
struct CaveSamplePair {
  float rock;
  float spike;
};

// One 8 m cell: whole plan records (two float × 4 halves each), capsules, then chambers,
// then spikes, each group in plan order.
struct CaveCell {
  std::vector<std::array<float, 4>> items;
  std::uint32_t capsules = 0;
  std::uint32_t chambers = 0;
  std::uint32_t spikes = 0;
};

struct CaveTerrainValues {
  float lip_lift_m = 0;
  float lip_m = 0;
  float hole_m = 0;
};

class CaveField final : public procgen::volume::Field {
 public:
  CaveField(const CavePlan& plan, TerrainPatch patch, CaveTerrainValues values);

  void Sample(std::span<const math::Float3> points, std::span<float> values) const override;
  float LipschitzBound() const override { return 2.0f; }

  const TerrainPatch& patch() const { return patch_; }
  const CaveTerrainValues& terrain_values() const { return values_; }
  const CaveCell* CellAt(std::int32_t x, std::int32_t y, std::int32_t z) const;  // cell coordinates
  std::array<std::int32_t, 3> origin() const { return origin_; }
  std::array<std::int32_t, 3> size() const { return size_; }

  // The kernel's raw answers for `points`; `pairs` is at least as long.
  void Run(std::span<const math::Float3> points, std::span<CaveSamplePair> pairs) const;

 private:
  std::vector<CaveCell> cells_;
  std::array<std::int32_t, 3> origin_{};
  std::array<std::int32_t, 3> size_{};
  std::uint32_t seed_ = 0;
  float blend_m_ = 0, noise_m_ = 0, noise_scale_m_ = 0;
  TerrainPatch patch_;
  CaveTerrainValues values_;
};

inline void RunCaveSample(const CaveField& field, std::span<const math::Float3> points,
                          std::span<CaveSamplePair> pairs) {
  field.Run(points, pairs);
}

// The exported kernel's records: groups of 64 threads, point index group x × 64 + thread x.
struct CaveKernelIds {
  std::uint32_t x, y, z;
};
struct CaveThreadIds {
  CaveKernelIds group;
  CaveKernelIds thread;
};
struct CaveGroupRange {
  CaveKernelIds start;
  CaveKernelIds end;  // exclusive
};
// Each pointer and count a 64-bit word. Points are 16 bytes (x, y, z, unused w), primitives
// 32 bytes, results {rock, spike}.
struct CaveKernelBindings {
  const void* params;  // 36-byte CaveSampleParams
  const float* points;
  std::uint64_t point_count;
  const float* prims;
  std::uint64_t prim_count;
  float* results;
  std::uint64_t result_count;
};

// One thread of the kernel (the body of the exported entry points).
void CaveSampleThread(std::uint32_t group, std::uint32_t thread, const CaveKernelBindings& bindings);

}  // namespace kemlin::caves

extern "C" {
void cave_sample(const kemlin::caves::CaveGroupRange* range, const kemlin::caves::CaveKernelBindings* bindings);
void cave_sample_Group(const kemlin::caves::CaveKernelIds* group, const kemlin::caves::CaveKernelBindings* bindings);
void cave_sample_Thread(const kemlin::caves::CaveThreadIds* ids, const kemlin::caves::CaveKernelBindings* bindings);
}
