#pragma once

// The height-cell compute kernel: its constant buffer, the CPU parameter block of the
// exported entry points, and the body of one kernel thread. The program exports
// `terrain_height_cell` (a range of groups), `terrain_height_cell_Group` and
// `terrain_height_cell_Thread` with C linkage; each takes a pointer to its group or thread
// ids and a pointer to the parameter block. Group size 64 × 1 × 1.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/ecs/api/world_types.h"
#include "engine/procgen/api/cell_key.h"
#include "engine/procgen/api/graph.h"

namespace kemlin::worldgen {

struct TerrainHeightCellUniforms {
  std::int32_t noise_seed = 0;
  std::int32_t base_height_cm = 0;
  std::int32_t height_scale_cm = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_z = 0;
  std::int32_t step = 0;
  std::uint32_t count = 0;
};

struct TerrainHeightCellParams {
  const TerrainHeightCellUniforms* uniforms = nullptr;
  const std::int32_t* erosion = nullptr;  // the erosion map's height deltas, 263,170
  std::size_t erosion_count = 0;
  std::int32_t* output = nullptr;
  std::size_t output_count = 0;
};

struct KernelIds {
  std::uint32_t x = 0, y = 0, z = 0;
};
struct TerrainHeightCellThreadInput {
  KernelIds group;
  KernelIds thread;
};
struct TerrainHeightCellRange {
  KernelIds start_group;
  KernelIds end_group;
};

inline constexpr std::uint32_t kHeightCellGroupSize = 64;
inline constexpr std::uint32_t kHeightCellGroups = 67;

// One sample of the kernel: thread `thread` of group `group`.
void TerrainHeightCellThread(std::uint32_t group, std::uint32_t thread, const TerrainHeightCellParams& params);

// 65 × 65 heights in cm of a cell of the "terrain_height" graph.
struct TerrainHeightCell {
  std::int32_t heights[65 * 65] = {};
};

// The cell of `key` (level 0 … 6) for `world_seed`, with the built-in generator; a level
// above 6 ends the program.
std::int32_t* ComputeTerrainHeightCell(std::int32_t* out, const ecs::WorldSeed& world_seed,
                                       const procgen::CellKey& key);

// The graph (domain 1, generator 1) and its cells through a graph store.
const procgen::GraphDef& TerrainHeightGraph();
std::shared_ptr<const TerrainHeightCell> ObtainTerrainHeightCell(procgen::GraphStore& store, std::uint8_t level,
                                                                 std::int32_t cx, std::int32_t cy);

}  // namespace kemlin::worldgen

extern "C" {
void terrain_height_cell(const kemlin::worldgen::TerrainHeightCellRange* range,
                         const kemlin::worldgen::TerrainHeightCellParams* params);
void terrain_height_cell_Group(const kemlin::worldgen::KernelIds* group,
                               const kemlin::worldgen::TerrainHeightCellParams* params);
void terrain_height_cell_Thread(const kemlin::worldgen::TerrainHeightCellThreadInput* input,
                                const kemlin::worldgen::TerrainHeightCellParams* params);
}
