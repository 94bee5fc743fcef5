#include "game/worldgen/api/terrain_height_kernel.h"

#include <cstdlib>
#include <cstring>
#include <span>

#include "game/worldgen/api/erosion_grid.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/knoise/api/relief_noise.h"

namespace kemlin::worldgen {
namespace {

constexpr std::size_t kCellSamples = 65 * 65;

const TerrainGenerator& BuiltinGenerator() {
  static const TerrainGenerator generator = [] {
    const auto def = BuiltinWorldgenDefinition();
    auto made = MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
    if (!made) std::abort();
    return *std::move(made);
  }();
  return generator;
}

}  // namespace

void TerrainHeightCellThread(std::uint32_t group, std::uint32_t thread, const TerrainHeightCellParams& params) {
  const TerrainHeightCellUniforms& u = *params.uniforms;
  const std::uint64_t i = std::uint64_t{group} * kHeightCellGroupSize + thread;
  if (i >= u.count || i >= params.output_count) return;
  const auto col = static_cast<std::int64_t>(i % 65), row = static_cast<std::int64_t>(i / 65);
  // 64-bit positions: a far origin plus its steps must not wrap back onto the island.
  const std::int64_t x = std::int64_t{u.origin_x} + std::int64_t{u.step} * col;
  const std::int64_t z = std::int64_t{u.origin_z} + std::int64_t{u.step} * row;
  std::int32_t height = params.erosion[static_cast<std::size_t>(kErosionCells)];
  if (x >= -4096 && x <= 4096 && z >= -4096 && z <= 4096) {
    const auto xi = static_cast<std::int32_t>(x), zi = static_cast<std::int32_t>(z);
    const float v = knoise::shader::TerrainRelief(u.noise_seed, static_cast<float>(xi), static_cast<float>(zi));
    const std::int32_t s = knoise::shader::ScaleRelief(v, u.height_scale_cm);
    const std::span<const std::int32_t> grid(params.erosion, static_cast<std::size_t>(kErosionCells));
    height = static_cast<std::int32_t>(static_cast<std::uint32_t>(u.base_height_cm) +
                                       static_cast<std::uint32_t>(SampleBSpline(grid, xi, zi)) +
                                       static_cast<std::uint32_t>(s));
  }
  params.output[i] = height;
}

std::int32_t* ComputeTerrainHeightCell(std::int32_t* out, const ecs::WorldSeed& world_seed,
                                       const procgen::CellKey& key) {
  if (key.level > 6) AbortProcgenGraph("terrain height cells stop at level 6 (1 m samples)", TerrainHeightGraph(), key);
  const TerrainGenerator& generator = BuiltinGenerator();
  const TerrainParams p = generator.Params(world_seed);
  const std::shared_ptr<const ErosionMap> map = SharedErosionMap(
      generator.Identity(), world_seed.seed, ErosionBuildContext{&generator, world_seed}, ComputeErosionMap);
  std::memset(out, 0, kCellSamples * sizeof(std::int32_t));
  const std::int64_t size = 4096 >> key.level;
  const std::int64_t x0 = std::int64_t{key.x} * size, z0 = std::int64_t{key.y} * size;
  // Cells whose origin does not fit 32 bits lie far off the island.
  if (x0 < INT32_MIN || x0 > INT32_MAX || z0 < INT32_MIN || z0 > INT32_MAX) {
    for (std::size_t k = 0; k < kCellSamples; ++k) out[k] = map->height_delta_cm[static_cast<std::size_t>(kErosionCells)];
    return out;
  }
  const TerrainHeightCellUniforms uniforms{p.noise_seed, p.base_height_cm, p.height_scale_cm,
                                           static_cast<std::int32_t>(x0), static_cast<std::int32_t>(z0),
                                           1 << (6 - key.level), static_cast<std::uint32_t>(kCellSamples)};
  const TerrainHeightCellParams params{&uniforms, map->height_delta_cm.data(), map->height_delta_cm.size(), out,
                                       kCellSamples};
  for (std::uint32_t g = 0; g < kHeightCellGroups; ++g) {
    for (std::uint32_t t = 0; t < kHeightCellGroupSize; ++t) TerrainHeightCellThread(g, t, params);
  }
  return out;
}

const procgen::GraphDef& TerrainHeightGraph() {
  // Changed whenever the kernel's results change.
  static const procgen::GraphDef graph{"terrain_height", 1, 1, procgen::Hash128{0x7465727261696e5full, 0x6865696768740001ull}};
  return graph;
}

std::shared_ptr<const TerrainHeightCell> ObtainTerrainHeightCell(procgen::GraphStore& store, std::uint8_t level,
                                                                 std::int32_t cx, std::int32_t cy) {
  static const procgen::Hash128 fingerprint = procgen::GraphFingerprint(TerrainHeightGraph(), {});
  procgen::CellKey key;
  key.domain = 1;
  key.generator = 1;
  key.level = level;
  key.x = cx;
  key.y = cy;
  const ecs::WorldSeed seed = store.seed();
  const procgen::GraphCodec codec{
      [](std::span<const std::uint8_t> body) -> procgen::GraphStore::Result {
        if (body.size() != sizeof(TerrainHeightCell)) return nullptr;
        auto cell = std::make_shared<TerrainHeightCell>();
        std::memcpy(cell->heights, body.data(), body.size());
        return cell;
      },
      [seed, key]() -> procgen::GraphStore::Result {
        auto cell = std::make_shared<TerrainHeightCell>();
        ComputeTerrainHeightCell(cell->heights, seed, key);
        return cell;
      },
      [](const void* result, std::vector<std::uint8_t>& body) {
        const auto* cell = static_cast<const TerrainHeightCell*>(result);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(cell->heights);
        body.assign(bytes, bytes + sizeof(cell->heights));
      }};
  return procgen::Obtain<TerrainHeightCell>(store, TerrainHeightGraph(), fingerprint, key, codec);
}

}  // namespace kemlin::worldgen

using kemlin::worldgen::kHeightCellGroupSize;

extern "C" __attribute__((visibility("default"))) void terrain_height_cell(
    const kemlin::worldgen::TerrainHeightCellRange* range, const kemlin::worldgen::TerrainHeightCellParams* params) {
  const auto& r = *range;
  if (r.start_group.x >= r.end_group.x || r.start_group.y >= r.end_group.y || r.start_group.z >= r.end_group.z) return;
  for (std::uint32_t z = r.start_group.z; z < r.end_group.z; ++z) {
    for (std::uint32_t y = r.start_group.y; y < r.end_group.y; ++y) {
      for (std::uint32_t x = r.start_group.x; x < r.end_group.x; ++x) {
        for (std::uint32_t t = 0; t < kHeightCellGroupSize; ++t) kemlin::worldgen::TerrainHeightCellThread(x, t, *params);
      }
    }
  }
}

extern "C" __attribute__((visibility("default"))) void terrain_height_cell_Group(
    const kemlin::worldgen::KernelIds* group, const kemlin::worldgen::TerrainHeightCellParams* params) {
  for (std::uint32_t t = 0; t < kHeightCellGroupSize; ++t) kemlin::worldgen::TerrainHeightCellThread(group->x, t, *params);
}

extern "C" __attribute__((visibility("default"))) void terrain_height_cell_Thread(
    const kemlin::worldgen::TerrainHeightCellThreadInput* input,
    const kemlin::worldgen::TerrainHeightCellParams* params) {
  kemlin::worldgen::TerrainHeightCellThread(input->group.x, input->thread.x, *params);
}
