#pragma once

// One "cave build": the cave's field, its surface mesh (walls, spikes and the lip of ground
// around the mouth), a triangle-mesh collider, the terrain samples to cut per 64 m chunk
// and the cave's air per 1 m world column. Touches no world state.

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "engine/physics/api/physics.h"
#include "engine/procgen/api/volume.h"
#include "game/caves/api/cave_field.h"
#include "game/caves/api/cave_plan.h"
#include "game/terrain/api/terrain.h"

namespace kemlin::caves {

using terrain::HoleMask;

// A 64 m chunk coordinate, ordered by x, then z.
struct CaveChunk {
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend auto operator<=>(const CaveChunk&, const CaveChunk&) = default;
};

// The air of one cave in one 1 m world column (44 bytes): up to four intervals, lowest
// first, heights in world millimetres; a top of 2147483647 is open upward.
struct CaveColumn {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::uint8_t count = 0;
  std::uint8_t pad[3] = {0, 0, 0};
  struct Interval {
    std::int32_t bottom = 0;
    std::int32_t top = 2147483647;
  } intervals[4];
};
static_assert(sizeof(CaveColumn) == 44);
inline constexpr std::int32_t kOpenTop = 2147483647;

struct BuildInput {
  CavePlan plan;
  TerrainPatch patch;
  std::array<double, 3> position{0, 0, 0};  // world position of the entrance
};

struct Built {
  std::array<double, 3> position{0, 0, 0};
  physics::Shape collider;
  std::map<CaveChunk, HoleMask> holes;
  std::uint32_t triangles = 0;
  std::uint32_t samples_cut = 0;
  std::vector<CaveColumn> columns;  // by z, then x
};

Built BuildCave(const BuildInput& input);

// The 16 m volume chunks covering the plan's bounds, z outermost, x innermost.
std::vector<procgen::volume::Int3> ListBricks(const CavePlan& plan);

// Grid of the cave's meshing: cave-local origin, 0.5 m cells.
inline constexpr procgen::volume::GridFrame kCaveGrid{{0.0f, 0.0f, 0.0f}, 0.5f};

// The cave's surface mesh, brick by brick, ground triangles far from the air left out.
procgen::volume::VolumeMesh MeshCave(const CaveField& field, const std::vector<procgen::volume::Int3>& bricks);

// The cave's air per world column.
std::vector<CaveColumn> CutColumns(const CaveField& field, const CavePlan& plan, const std::array<double, 3>& position);

// One column's record from its field values, sampled every 0.5 m up from y0 (cave-local),
// with the ground height g there and the entrance's world height; false when the column
// holds no cave air (none, or open sky that starts at the ground). Fills count and
// intervals, not x and z.
bool ColumnOf(std::span<const float> values, float y0, float ground, double world_y, CaveColumn& column);

// Sets the bit of world sample (gx, gz) in every chunk mask that holds it (two or four on
// chunk borders).
void CutSample(std::map<CaveChunk, HoleMask>& holes, std::int64_t gx, std::int64_t gz);

}  // namespace kemlin::caves
