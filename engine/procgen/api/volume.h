#pragma once

// Signed-distance volumes turned into triangle meshes, one volume chunk at a time.
//
// A `Field` answers signed values for batches of world points: below zero is inside
// (solid ground), zero and above is outside (air, caves, dug space). `SampleBricks`
// samples a field over one chunk's grid, brick by brick, keeping the corner values and,
// for every grid edge the surface crosses, where it crosses and the normal there.
// `ExtractMesh` makes the chunk's mesh from that by dual contouring, placing vertices with
// `SolveQef`; `MergeMesh` joins chunk meshes, welding vertices with bit-identical
// positions.
//
// Grid: corner (i, j, k) lies per axis at float(index) * cell + origin. A volume chunk
// (cx, cy, cz) owns cells 32c .. 32c + 31 on each axis; a brick holds 8 x 8 x 8 cells
// (9 x 9 x 9 corners, neighbouring bricks share a layer). Chunk c samples the bricks
// 4c - 1 .. 4c + 3 on each axis: its own 64 and one layer below, whose cells the mesher
// needs for the quads on the chunk's lower faces.
//
// Everything is deterministic: the same field, frame and brick give bit-identical bricks
// whichever chunk samples them, so neighbouring chunks compute the same vertices for the
// cells they share and `MergeMesh` welds them without a tolerance.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/math/api/float3.h"

namespace kemlin::procgen::volume {

using math::Float3;

inline constexpr int kChunkCells = 32;     // cells per chunk and axis
inline constexpr int kBrickCells = 8;      // cells per brick and axis
inline constexpr int kBrickSide = 9;       // corners per brick and axis
inline constexpr int kBrickCorners = 729;  // 9 * 9 * 9
inline constexpr int kChunkBricks = 5;     // bricks per chunk and axis, the layer below included

using Int3 = std::array<std::int32_t, 3>;

struct GridFrame {
  Float3 origin;      // world position of corner (0, 0, 0), metres
  float cell = 1.0f;  // edge length of a cell, metres
};

// One grid edge. `t` is where the surface crosses it, as a fraction from its lower corner,
// NaN when it is not crossed; `normal` is the unit surface normal there, pointing outside.
struct EdgeSample {
  float t;
  Float3 normal;
};

struct Brick {
  Int3 corner{};              // global index of the brick's first corner: 8B per axis
  std::vector<float> values;  // 729: local corner (i, j, k) at i + 9j + 81k
  // 3 * 729: the edge from local corner (i, j, k) along axis a at 3 * (i + 9j + 81k) + a.
  // An edge whose start lies on the brick's upper face along its own axis is never crossed
  // here; the neighbouring brick holds it.
  std::vector<EdgeSample> edges;
};

struct SampledVolume {
  Int3 chunk{};
  GridFrame frame;
  std::vector<Brick> bricks;       // in sampling order; only bricks with a crossed edge
  std::int32_t coarse_samples = 0;  // always 125 once sampled
  std::int32_t samples = 0;         // every point handed to the field
};

// A signed-distance field. Implementations must accept `Sample` from several job workers
// at once, and a point's value must not depend on the batch it comes in.
class Field {
 public:
  virtual ~Field() = default;
  // Writes the value at every point (world metres); `values` has as many entries.
  virtual void Sample(std::span<const Float3> points, std::span<float> values) const = 0;
  // An upper bound of |value(p) - value(q)| / |p - q| (1 for an exact distance field).
  virtual float LipschitzBound() const = 0;
};

// Samples `field` over the bricks of `chunk` into `out`, which starts empty. The field is
// called with whole batches only: the 125 brick centres, the 729 corners of each brick
// near the surface, one batch per bisection step and six points per crossing for normals.
void SampleBricks(SampledVolume& out, const Field& field, const GridFrame& frame, Int3 chunk);

struct MeshSettings {
  float qef_cutoff = 0.1f;    // relative eigenvalue cut-off handed to SolveQef
  float clamp_margin = 0.0f;  // cells a vertex may leave its cell by on each side
};

// Triangles wind counter-clockwise seen from outside (the positive side); normals point
// outside, one per position.
struct VolumeMesh {
  std::vector<Float3> positions;
  std::vector<Float3> normals;
  std::vector<std::uint32_t> indices;  // three per triangle
};

// The chunk's mesh by dual contouring: one vertex per separate piece of surface in a cell
// (at most four), one quad per crossed edge the chunk owns (those starting in its own
// cells), cut along its shorter diagonal. `out` starts empty. Bricks outside the chunk's
// 5 x 5 x 5 slots are ignored.
void ExtractMesh(VolumeMesh& out, const SampledVolume& volume, const MeshSettings& settings);

// Appends `source` to `target`, welding vertices whose positions are bitwise equal (0 and
// -0 differ). A welded vertex keeps the normal it had first.
void MergeMesh(VolumeMesh& target, const VolumeMesh& source);

// A crossing point in cell units (0 .. 1 on each axis for the cell's own edges) with the
// unit surface normal there.
struct QefSample {
  Float3 position;
  Float3 normal;
};

// The point that best fits the tangent planes of the samples (least squares about their
// mean, with a pseudo-inverse that drops eigenvalues below cutoff * the largest), clamped
// to [box_min, box_max] per component. `samples` must not be empty. No allocation.
Float3 SolveQef(std::span<const QefSample> samples, float cutoff, Float3 box_min, Float3 box_max);

}  // namespace kemlin::procgen::volume
