// Brick sampling: the Lipschitz cull at the brick centres, the 729 corners of the bricks
// near the surface, and for each crossed edge six bisection steps and a central-difference
// normal. Every float is computed in one fixed order so a brick comes out bit-identical
// whichever chunk samples it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/procgen/api/volume.h"

namespace kemlin::procgen::volume {
namespace {

// 4 * sqrt(3): the distance in cells from a brick's centre to its corners.
constexpr float kCentreToCorner = 6.928203f;
constexpr int kBisections = 6;

float CornerCoord(std::int64_t index, float cell, float origin) {
  return static_cast<float>(index) * cell + origin;
}

void Add(Float3& p, int axis, float delta) {
  if (axis == 0) {
    p.x = p.x + delta;
  } else if (axis == 1) {
    p.y = p.y + delta;
  } else {
    p.z = p.z + delta;
  }
}

struct Crossing {
  std::uint32_t edge;
  Float3 p0;
  Float3 p1;
  float d0;
  float d1;
  float t0;
  float t1;
};

constexpr int kStride[3] = {1, kBrickSide, kBrickSide * kBrickSide};

// Samples one brick within the bound; true when it holds a crossing.
bool SampleBrick(const Field& field, const GridFrame& frame, const Int3& brick, Brick& out,
                 std::int32_t& samples, std::vector<Float3>& points, std::vector<float>& values,
                 std::vector<Crossing>& crossings) {
  const std::int64_t base[3] = {std::int64_t{8} * brick[0], std::int64_t{8} * brick[1],
                                std::int64_t{8} * brick[2]};
  std::vector<Float3> corners(kBrickCorners);
  for (int k = 0; k < kBrickSide; ++k) {
    for (int j = 0; j < kBrickSide; ++j) {
      for (int i = 0; i < kBrickSide; ++i) {
        corners[static_cast<std::size_t>(i + 9 * j + 81 * k)] =
            Float3{CornerCoord(base[0] + i, frame.cell, frame.origin.x),
                   CornerCoord(base[1] + j, frame.cell, frame.origin.y),
                   CornerCoord(base[2] + k, frame.cell, frame.origin.z)};
      }
    }
  }
  out.values.assign(kBrickCorners, 0.0f);
  field.Sample(corners, out.values);
  samples += kBrickCorners;

  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  out.edges.assign(3 * kBrickCorners, EdgeSample{kNaN, Float3{}});

  crossings.clear();
  for (int k = 0; k < kBrickSide; ++k) {
    for (int j = 0; j < kBrickSide; ++j) {
      for (int i = 0; i < kBrickSide; ++i) {
        const int local[3] = {i, j, k};
        const int corner = i + 9 * j + 81 * k;
        for (int axis = 0; axis < 3; ++axis) {
          if (local[axis] == kBrickCells) continue;
          const int far = corner + kStride[axis];
          const float near_value = out.values[static_cast<std::size_t>(corner)];
          const float far_value = out.values[static_cast<std::size_t>(far)];
          if ((near_value < 0) == (far_value < 0)) continue;
          crossings.push_back(Crossing{static_cast<std::uint32_t>(3 * corner + axis),
                                       corners[static_cast<std::size_t>(corner)],
                                       corners[static_cast<std::size_t>(far)], near_value, far_value,
                                       0.0f, 1.0f});
        }
      }
    }
  }
  if (crossings.empty()) return false;

  const std::size_t count = crossings.size();
  for (int step = 0; step < kBisections; ++step) {
    points.resize(count);
    values.resize(count);
    for (std::size_t c = 0; c < count; ++c) {
      const Crossing& x = crossings[c];
      points[c] = Float3{(x.p0.x + x.p1.x) * 0.5f, (x.p0.y + x.p1.y) * 0.5f, (x.p0.z + x.p1.z) * 0.5f};
    }
    field.Sample(points, values);
    samples += static_cast<std::int32_t>(count);
    for (std::size_t c = 0; c < count; ++c) {
      Crossing& x = crossings[c];
      const float vm = values[c];
      const float tm = (x.t0 + x.t1) * 0.5f;
      if ((vm < 0) == (x.d0 < 0)) {
        x.p0 = points[c];
        x.d0 = vm;
        x.t0 = tm;
      } else {
        x.p1 = points[c];
        x.d1 = vm;
        x.t1 = tm;
      }
    }
  }

  const float h = frame.cell * 0.05f;
  points.resize(6 * count);
  values.resize(6 * count);
  for (std::size_t c = 0; c < count; ++c) {
    const Crossing& x = crossings[c];
    const float s = x.d0 / (x.d0 - x.d1);
    const float t = x.t0 + (x.t1 - x.t0) * s;
    const std::uint32_t corner = x.edge / 3;
    const int axis = static_cast<int>(x.edge % 3);
    out.edges[x.edge].t = t;
    Float3 q = corners[corner];
    Add(q, axis, frame.cell * t);
    Float3* six = &points[6 * c];
    six[0] = Float3{q.x - h, q.y, q.z};
    six[1] = Float3{q.x + h, q.y, q.z};
    six[2] = Float3{q.x, q.y - h, q.z};
    six[3] = Float3{q.x, q.y + h, q.z};
    six[4] = Float3{q.x, q.y, q.z - h};
    six[5] = Float3{q.x, q.y, q.z + h};
  }
  field.Sample(points, values);
  samples += static_cast<std::int32_t>(6 * count);
  for (std::size_t c = 0; c < count; ++c) {
    const Crossing& x = crossings[c];
    const float* v = &values[6 * c];
    const Float3 g{v[1] - v[0], v[3] - v[2], v[5] - v[4]};
    const float length2 = g.x * g.x + g.y * g.y + g.z * g.z;
    Float3 normal;
    if (length2 > 0) {
      const float length = std::sqrt(length2);
      normal = Float3{g.x / length, g.y / length, g.z / length};
    } else {
      const std::uint32_t corner = x.edge / 3;
      const float sign = out.values[corner] < 0 ? 1.0f : -1.0f;
      Add(normal, static_cast<int>(x.edge % 3), sign);
    }
    out.edges[x.edge].normal = normal;
  }
  return true;
}

}  // namespace

void SampleBricks(SampledVolume& out, const Field& field, const GridFrame& frame, Int3 chunk) {
  out.chunk = chunk;
  out.frame = frame;
  out.bricks.clear();
  out.coarse_samples = 0;
  out.samples = 0;

  const float bound = field.LipschitzBound() * (frame.cell * kCentreToCorner);
  constexpr int kCount = kChunkBricks * kChunkBricks * kChunkBricks;
  std::vector<Int3> bricks;
  std::vector<Float3> points;
  bricks.reserve(kCount);
  points.reserve(kCount);
  const float half = 4.0f * frame.cell;
  for (int z = 0; z < kChunkBricks; ++z) {
    for (int y = 0; y < kChunkBricks; ++y) {
      for (int x = 0; x < kChunkBricks; ++x) {
        const Int3 brick{4 * chunk[0] - 1 + x, 4 * chunk[1] - 1 + y, 4 * chunk[2] - 1 + z};
        bricks.push_back(brick);
        points.push_back(Float3{CornerCoord(std::int64_t{8} * brick[0], frame.cell, frame.origin.x) + half,
                                CornerCoord(std::int64_t{8} * brick[1], frame.cell, frame.origin.y) + half,
                                CornerCoord(std::int64_t{8} * brick[2], frame.cell, frame.origin.z) + half});
      }
    }
  }
  std::vector<float> centre(kCount);
  field.Sample(points, centre);
  out.coarse_samples = kCount;
  out.samples += kCount;

  std::vector<float> values;
  std::vector<Crossing> crossings;
  for (int b = 0; b < kCount; ++b) {
    // A NaN centre is not provably far from the surface.
    if (std::fabs(centre[static_cast<std::size_t>(b)]) > bound) continue;
    Brick brick;
    const Int3& index = bricks[static_cast<std::size_t>(b)];
    if (SampleBrick(field, frame, index, brick, out.samples, points, values, crossings)) {
      brick.corner = Int3{8 * index[0], 8 * index[1], 8 * index[2]};
      out.bricks.push_back(std::move(brick));
    }
  }
}

}  // namespace kemlin::procgen::volume
