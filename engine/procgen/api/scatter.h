#pragma once

// Blue-noise scattering of points in one cell, identical on every machine, each point with
// a stable identity; and neighbourhoods: the point sets of a ring of cells merged, with a
// grid for radius queries.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/procgen/api/cell_key.h"
#include "engine/procgen/api/point_set.h"

namespace kemlin::procgen {

struct ScatterParams {
  double density = 0;  // expected points per square metre
  // Each coordinate moves by up to jitter × 0.5 × the mean spacing of the tile's points.
  float jitter = 0;
  // Only the low 16 bits are used: several scatters of one cell give different points.
  std::uint32_t salt = 0;
};

inline constexpr std::uint64_t kBlueNoiseSeed = 0xB1E00015E0000001ull;

// 1024 points on a 65536 × 65536 torus (hi << 16 | lo), built once per process.
const std::array<std::uint32_t, 1024>& BlueNoiseTable();

// Points with ids, x, y (0) and z, no columns; pure in its arguments.
PointSet ScatterPoints(std::uint64_t seed, const CellKey& key, const ScatterParams& params);

class PointGrid {
 public:
  PointGrid() = default;
  PointGrid(std::vector<double> xs, std::vector<double> zs, double cell);

  // Indices of the points strictly within r of (x, z), in grid order; replaces hits().
  const std::vector<std::uint32_t>& Query(double x, double z, double r);
  const std::vector<std::uint32_t>& hits() const { return hits_; }

 private:
  std::vector<double> xs_;
  std::vector<double> zs_;
  double inverse_cell_ = 1.0;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> hits_;
};

struct Neighbourhood {
  // Calls `generate` once per cell of the ring of radius ceil(radius / side), in ring
  // order; throws std::bad_function_call when it is empty. A negative radius holds no
  // cell; radius 0 holds the centre alone and grids by the cell side.
  Neighbourhood(const CellKey& key, double radius, const std::function<PointSet(const CellKey&)>& generate);

  PointSet points;
  std::uint64_t centre_begin = 0;
  std::uint64_t centre_end = 0;
  PointGrid grid;
};

}  // namespace kemlin::procgen
