#pragma once

// The integer shallow-water solver of the liquid tiles. Level 0 of the liquid tile field
// holds, per tile, four channels of 1024 int32 (cell (i, j) at i * 32 + j, row i along +z,
// column j along +x): ground in mm (INT32_MIN while missing), depth in um, and the volumes
// in ml per flow step through each cell's +x face and +z face. Every face belongs to the
// tile on its -x / -z side. State is integer, so liquid is conserved exactly; each of the
// five passes is one parallel loop over the tiles and never reads what it writes, so the
// result is the same for any worker count.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/tiles/api/tile_field.h"

namespace kemlin::jobs {
class Scheduler;
}

namespace kemlin::matter::flow {

inline constexpr std::int32_t kGroundChannel = 0;
inline constexpr std::int32_t kDepthChannel = 1;
inline constexpr std::int32_t kFaceXChannel = 2;
inline constexpr std::int32_t kFaceZChannel = 3;
inline constexpr std::int32_t kLiquidChannels = 4;
inline constexpr std::int32_t kLiquidLevels = 2;
inline constexpr std::int32_t kMissingGround = std::numeric_limits<std::int32_t>::min();

// The liquid tile field: four channels (ground missing, no liquid, no flow) and two levels.
std::shared_ptr<tiles::TileField> MakeLiquidTiles();

namespace swe {

struct Params {
  double gravity = 9.81;
  double dt = 2.0 / 64.0;
  double manning_n = 0.03;
  double theta = 0.8;
  double max_froude = 1.0;
  std::int32_t wet_um = 1000;
  std::int32_t calm_um = 100;
};

struct StepResult {
  std::vector<tiles::TileCoord> wake;  // absent tiles reached by moving liquid, tile order
  std::vector<tiles::TileCoord> calm;  // live tiles where nothing moved, level 0's order
};

// Keeps its buffers between steps; allocates only when the tile list changes.
class Solver {
 public:
  Solver();
  ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  struct Buffers;
  Buffers& buffers() { return *buffers_; }

 private:
  std::unique_ptr<Buffers> buffers_;
};

// One flow step over every tile of level 0; a null scheduler runs the passes inline.
StepResult Step(Solver& solver, jobs::Scheduler* scheduler, tiles::TileField& field, const Params& params);

// H^(-1/3) for H > 0 by a bit-level first guess and three Newton steps (no maths library).
double InverseCubeRoot(double h);

}  // namespace swe
}  // namespace kemlin::matter::flow
