#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/procgen/api/volume.h"

namespace kemlin::procgen::volume {
namespace {

// value = f(point), with a fixed Lipschitz bound; remembers every batch when asked.
class FunctionField final : public Field {
 public:
  FunctionField(std::function<float(const Float3&)> f, float bound) : f_(std::move(f)), bound_(bound) {}
  void Sample(std::span<const Float3> points, std::span<float> values) const override {
    for (std::size_t i = 0; i < points.size(); ++i) values[i] = f_(points[i]);
    if (record_) batches_.emplace_back(points.begin(), points.end());
  }
  float LipschitzBound() const override { return bound_; }

  void Record() { record_ = true; }
  const std::vector<std::vector<Float3>>& batches() const { return batches_; }

 private:
  std::function<float(const Float3&)> f_;
  float bound_;
  bool record_ = false;
  mutable std::vector<std::vector<Float3>> batches_;
};

// Trilinear interpolation of values given at the integer corners (cell 1, origin 0).
FunctionField CornerField(std::function<float(int, int, int)> corner) {
  return FunctionField(
      [corner](const Float3& p) {
        const int x = static_cast<int>(std::floor(p.x));
        const int y = static_cast<int>(std::floor(p.y));
        const int z = static_cast<int>(std::floor(p.z));
        const float fx = p.x - static_cast<float>(x);
        const float fy = p.y - static_cast<float>(y);
        const float fz = p.z - static_cast<float>(z);
        float sum = 0;
        for (int c = 0; c < 8; ++c) {
          const int dx = c & 1;
          const int dy = (c >> 1) & 1;
          const int dz = c >> 2;
          const float w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
          sum += w * corner(x + dx, y + dy, z + dz);
        }
        return sum;
      },
      8.0f);
}

float SphereValue(const Float3& p, Float3 c, float r) {
  const float dx = p.x - c.x;
  const float dy = p.y - c.y;
  const float dz = p.z - c.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz) - r;
}

const GridFrame kUnitFrame{Float3{0, 0, 0}, 1.0f};

int CountCrossings(const SampledVolume& volume, int axis) {
  int count = 0;
  for (const Brick& brick : volume.bricks) {
    for (std::size_t e = 0; e < brick.edges.size(); ++e) {
      if (static_cast<int>(e % 3) == axis && !std::isnan(brick.edges[e].t)) ++count;
    }
  }
  return count;
}

TEST(SampleBricks, CullingAndCosts) {
  struct Case {
    const char* name;
    float value;
    int bricks;
    int samples;
  };
  // Bound with cell 0.5 and Lipschitz 2: 2 * 4 sqrt(3) * 0.5, about 6.93.
  const Case cases[] = {
      {"far from the surface everywhere", 7.0f, 0, 125},
      {"near but all one sign", 6.9f, 0, 125 + 125 * 729},
      {"NaN counts as within the bound", std::numeric_limits<float>::quiet_NaN(), 0, 125 + 125 * 729},
  };
  for (const Case& c : cases) {
    const float value = c.value;
    const FunctionField field([value](const Float3&) { return value; }, 2.0f);
    SampledVolume out;
    SampleBricks(out, field, GridFrame{Float3{0, 0, 0}, 0.5f}, Int3{3, -2, 7});
    EXPECT_EQ(out.bricks.size(), static_cast<std::size_t>(c.bricks)) << c.name;
    EXPECT_EQ(out.coarse_samples, 125) << c.name;
    EXPECT_EQ(out.samples, c.samples) << c.name;
    EXPECT_EQ(out.chunk, (Int3{3, -2, 7})) << c.name;
    EXPECT_EQ(out.frame.cell, 0.5f) << c.name;
  }
}

TEST(SampleBricks, ChunkZeroSamplesCornersMinusEightToThirtyTwo) {
  FunctionField field([](const Float3&) { return 0.5f; }, 1.0f);
  field.Record();
  SampledVolume out;
  SampleBricks(out, field, GridFrame{Float3{0.125f, 0.125f, 0.125f}, 0.25f}, Int3{0, 0, 0});
  ASSERT_EQ(field.batches().size(), 126u);
  const std::vector<Float3>& centres = field.batches()[0];
  ASSERT_EQ(centres.size(), 125u);
  // Brick -1's centre: -8 * 0.25 + 0.125 + 1; brick x innermost.
  EXPECT_EQ(centres[0], (Float3{-0.875f, -0.875f, -0.875f}));
  EXPECT_EQ(centres[1], (Float3{1.125f, -0.875f, -0.875f}));
  EXPECT_EQ(centres[5], (Float3{-0.875f, 1.125f, -0.875f}));
  float low = 1e9f;
  float high = -1e9f;
  for (std::size_t b = 1; b < field.batches().size(); ++b) {
    ASSERT_EQ(field.batches()[b].size(), 729u);
    for (const Float3& p : field.batches()[b]) {
      low = std::min({low, p.x, p.y, p.z});
      high = std::max({high, p.x, p.y, p.z});
    }
  }
  EXPECT_EQ(low, -8 * 0.25f + 0.125f);
  EXPECT_EQ(high, 32 * 0.25f + 0.125f);
  // Local k outermost, i innermost.
  EXPECT_EQ(field.batches()[1][1], (Float3{-1.875f + 0.25f, -1.875f, -1.875f}));
  EXPECT_EQ(field.batches()[1][9], (Float3{-1.875f, -1.875f + 0.25f, -1.875f}));
}

TEST(SampleBricks, PlaneCrossesOnlyItsAxisAtItsHeight) {
  struct Case {
    float z0;
    float t;
    int sampled;  // bricks whose centre lies within 4 sqrt(3) of the plane
  };
  // A corner value of exactly zero is outside: the plane at 2 crosses the edges from
  // layer 1 to 2 at their far end, and not those from 2 to 3.
  const Case cases[] = {{3.25f, 0.25f, 25}, {5.75f, 0.75f, 50}, {2.0f, 1.0f, 50}, {10.5f, 0.5f, 50}};
  for (const Case& c : cases) {
    const float z0 = c.z0;
    const FunctionField field([z0](const Float3& p) { return p.z - z0; }, 1.0f);
    SampledVolume out;
    SampleBricks(out, field, kUnitFrame, Int3{0, 0, 0});
    ASSERT_FALSE(out.bricks.empty()) << z0;
    EXPECT_EQ(CountCrossings(out, 0), 0) << z0;
    EXPECT_EQ(CountCrossings(out, 1), 0) << z0;
    int crossed = 0;
    for (const Brick& brick : out.bricks) {
      for (int corner = 0; corner < kBrickCorners; ++corner) {
        const EdgeSample& edge = brick.edges[static_cast<std::size_t>(3 * corner + 2)];
        if (std::isnan(edge.t)) continue;
        ++crossed;
        const int k = brick.corner[2] + corner / 81;
        EXPECT_EQ(k, static_cast<int>(std::ceil(z0)) - 1) << z0;
        EXPECT_FLOAT_EQ(edge.t, c.t) << z0;
        EXPECT_EQ(edge.normal, (Float3{0, 0, 1})) << z0;
      }
    }
    // 41 x 41 corners per layer, each brick layer holding 9 x 9 of them per brick (the
    // shared columns counted once per brick).
    EXPECT_EQ(crossed, 25 * 81) << z0;
    // 125 centres, 729 corners per brick near the plane, 6 bisections and 6 normal samples
    // per crossing.
    EXPECT_EQ(out.samples, 125 + c.sampled * 729 + 12 * crossed) << z0;
  }
}

TEST(SampleBricks, EqualSamplesAroundACrossingGiveTheEdgeAxis) {
  struct Case {
    bool negative_below;
    Float3 normal;
  };
  const Case cases[] = {{true, {0, 0, 1}}, {false, {0, 0, -1}}};
  for (const Case& c : cases) {
    // Only the grid corners on one side of layer 4.5 are inside; every point off the
    // grid, as all six normal samples are, reads the same.
    const bool below = c.negative_below;
    const FunctionField field(
        [below](const Float3& p) {
          const bool on_grid = p.x == std::floor(p.x) && p.y == std::floor(p.y) && p.z == std::floor(p.z);
          const bool inside = below ? p.z <= 4 : p.z >= 5;
          return on_grid && inside ? -1.0f : 1.0f;
        },
        4.0f);
    SampledVolume out;
    SampleBricks(out, field, kUnitFrame, Int3{0, 0, 0});
    ASSERT_FALSE(out.bricks.empty());
    EXPECT_EQ(CountCrossings(out, 0) + CountCrossings(out, 1), 0);
    int seen = 0;
    for (const Brick& brick : out.bricks) {
      for (std::size_t e = 2; e < brick.edges.size(); e += 3) {
        if (std::isnan(brick.edges[e].t)) continue;
        ++seen;
        EXPECT_EQ(brick.edges[e].normal, c.normal);
      }
    }
    EXPECT_GT(seen, 0);
  }
}

TEST(SampleBricks, UpperFaceEdgesShowInTheNeighbouringBrick) {
  // The plane x = 8.5 crosses the x edges from corner 8 to 9: brick 0 holds corner 8 only
  // on its upper face, so only brick 1 keeps them.
  const FunctionField field([](const Float3& p) { return p.x - 8.5f; }, 1.0f);
  SampledVolume out;
  SampleBricks(out, field, kUnitFrame, Int3{0, 0, 0});
  ASSERT_FALSE(out.bricks.empty());
  for (const Brick& brick : out.bricks) EXPECT_EQ(brick.corner[0], 8);
}

TEST(SampleBricks, SharedBricksAreBitIdenticalWhicheverChunkSamplesThem) {
  const FunctionField field([](const Float3& p) { return SphereValue(p, {15.3f, 9.1f, 12.7f}, 6.2f); }, 1.0f);
  const GridFrame frame{Float3{0.125f, 0.125f, 0.125f}, 0.5f};
  SampledVolume a;
  SampledVolume b;
  SampleBricks(a, field, frame, Int3{0, 0, 0});
  SampleBricks(b, field, frame, Int3{1, 0, 0});
  int shared = 0;
  for (const Brick& first : a.bricks) {
    for (const Brick& second : b.bricks) {
      if (first.corner != second.corner) continue;
      ++shared;
      ASSERT_EQ(0, std::memcmp(first.values.data(), second.values.data(), first.values.size() * sizeof(float)));
      ASSERT_EQ(0, std::memcmp(first.edges.data(), second.edges.data(), first.edges.size() * sizeof(EdgeSample)));
    }
  }
  EXPECT_GT(shared, 0);
}

TEST(SampleBricks, ChunksSampledOnSeveralThreadsMatchOneThread) {
  // One field shared by the workers, as the caves' and the digging's jobs share theirs.
  const FunctionField field([](const Float3& p) { return SphereValue(p, {1.3f, -2.1f, 0.7f}, 11.0f); }, 1.0f);
  const GridFrame frame{Float3{0, 0, 0}, 0.5f};
  std::vector<Int3> chunks;
  for (int c = 0; c < 8; ++c) chunks.push_back(Int3{(c & 1) - 1, ((c >> 1) & 1) - 1, (c >> 2) - 1});
  std::vector<VolumeMesh> parallel(chunks.size());
  std::vector<std::thread> workers;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    workers.emplace_back([&, c] {
      SampledVolume volume;
      SampleBricks(volume, field, frame, chunks[c]);
      ExtractMesh(parallel[c], volume, MeshSettings{0.1f, 0.0f});
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    SampledVolume volume;
    SampleBricks(volume, field, frame, chunks[c]);
    VolumeMesh serial;
    ExtractMesh(serial, volume, MeshSettings{0.1f, 0.0f});
    ASSERT_FALSE(serial.indices.empty());
    EXPECT_EQ(parallel[c].indices, serial.indices);
    ASSERT_EQ(parallel[c].positions.size(), serial.positions.size());
    EXPECT_EQ(0, std::memcmp(parallel[c].positions.data(), serial.positions.data(),
                             serial.positions.size() * sizeof(Float3)));
  }
}

// ---- meshes ----

struct Topology {
  std::size_t components = 0;
  bool closed = true;  // every undirected edge in exactly two triangles, opposite ways
  long euler = 0;
};

Topology Inspect(const VolumeMesh& mesh) {
  Topology result;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
  std::vector<std::uint32_t> parent(mesh.positions.size());
  std::iota(parent.begin(), parent.end(), 0u);
  const auto root = [&](std::uint32_t v) {
    while (parent[v] != v) v = parent[v];
    return v;
  };
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = mesh.indices[t + static_cast<std::size_t>(k)];
      const std::uint32_t b = mesh.indices[t + static_cast<std::size_t>((k + 1) % 3)];
      ++directed[{a, b}];
      parent[root(a)] = root(b);
    }
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> undirected;
  for (const auto& [edge, count] : directed) {
    const auto reverse = directed.find({edge.second, edge.first});
    if (count != 1 || reverse == directed.end() || reverse->second != 1) result.closed = false;
    undirected.insert({std::min(edge.first, edge.second), std::max(edge.first, edge.second)});
  }
  std::set<std::uint32_t> roots;
  for (std::uint32_t v = 0; v < mesh.positions.size(); ++v) roots.insert(root(v));
  result.components = roots.size();
  result.euler = static_cast<long>(mesh.positions.size()) - static_cast<long>(undirected.size()) +
                 static_cast<long>(mesh.indices.size() / 3);
  return result;
}

Float3 Sub(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Float3 Cross(Float3 a, Float3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Float3 FaceNormal(const VolumeMesh& mesh, std::size_t t) {
  const Float3 p0 = mesh.positions[mesh.indices[t]];
  const Float3 p1 = mesh.positions[mesh.indices[t + 1]];
  const Float3 p2 = mesh.positions[mesh.indices[t + 2]];
  return Cross(Sub(p1, p0), Sub(p2, p0));
}

VolumeMesh Mesh(const Field& field, const GridFrame& frame, Int3 chunk) {
  SampledVolume volume;
  SampleBricks(volume, field, frame, chunk);
  VolumeMesh mesh;
  ExtractMesh(mesh, volume, MeshSettings{0.1f, 0.0f});
  return mesh;
}

TEST(ExtractMesh, NoBricksGiveAnEmptyMesh) {
  const SampledVolume volume;
  VolumeMesh mesh;
  ExtractMesh(mesh, volume, MeshSettings{});
  EXPECT_TRUE(mesh.positions.empty());
  EXPECT_TRUE(mesh.indices.empty());
}

TEST(ExtractMesh, PlaneMeshesOnceAndFacesUp) {
  struct Case {
    float y0;
    std::size_t vertices;
    std::size_t triangles;
  };
  // Between layers 32 and 33 the crossed edges start at corner 32: the chunk above owns
  // them. Otherwise one vertex per cell around the chunk's 32 x 32 crossed edges (33 x 33
  // with the cells below) and two triangles per edge.
  // Between layers -1 and 0 only the cells below the chunk hold the surface, and their
  // edges are the chunk below's: records without quads, so no vertex is emitted.
  const Case cases[] = {
      {10.3f, 33 * 33, 2 * 32 * 32}, {0.5f, 33 * 33, 2 * 32 * 32}, {32.5f, 0, 0}, {-0.5f, 0, 0}};
  for (const Case& c : cases) {
    const float y0 = c.y0;
    const FunctionField field([y0](const Float3& p) { return p.y - y0; }, 1.0f);
    const VolumeMesh mesh = Mesh(field, kUnitFrame, Int3{0, 0, 0});
    ASSERT_EQ(mesh.positions.size(), c.vertices) << y0;
    ASSERT_EQ(mesh.normals.size(), c.vertices) << y0;
    ASSERT_EQ(mesh.indices.size(), 3 * c.triangles) << y0;
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
      EXPECT_NEAR(mesh.positions[v].y, y0, 1e-5f) << y0;
      EXPECT_EQ(mesh.normals[v], (Float3{0, 1, 0})) << y0;
    }
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
      ASSERT_GT(FaceNormal(mesh, t).y, 0.0f) << "triangle " << t / 3 << " at " << y0;
    }
  }
}

TEST(ExtractMesh, PiecesOfSurfaceInOneCell) {
  struct Case {
    const char* name;
    std::vector<std::array<int, 3>> negative;  // grid corners inside (value -1)
    float positive;                             // value of every other corner
    std::size_t components;
    // Separate pieces are closed spheres each. Pieces joined across a face meet in a ring
    // of four quads around that face, all sharing the edge between the vertices of the
    // two cells beside it: one vertex per cell cannot make that a manifold.
    bool closed;
  };
  // The cell (3, 3, 3) .. (4, 4, 4). The face z = 3 has c00 = (3, 3) and c11 = (4, 4)
  // inside: with a negative face average they connect across it; with an average of zero
  // or more they stay apart.
  const Case cases[] = {
      {"saddle face, negative average", {{3, 3, 3}, {4, 4, 3}}, 0.5f, 1, false},
      {"saddle face, average zero", {{3, 3, 3}, {4, 4, 3}}, 1.0f, 2, true},
      {"saddle face, positive average", {{3, 3, 3}, {4, 4, 3}}, 1.5f, 2, true},
      {"opposite cube corners", {{3, 3, 3}, {4, 4, 4}}, 1.0f, 2, true},
      {"four alternating corners", {{3, 3, 3}, {4, 4, 3}, {4, 3, 4}, {3, 4, 4}}, 1.5f, 4, true},
  };
  for (const Case& c : cases) {
    const auto negative = c.negative;
    const float positive = c.positive;
    const FunctionField field = CornerField([negative, positive](int x, int y, int z) {
      for (const auto& n : negative) {
        if (n == std::array<int, 3>{x, y, z}) return -1.0f;
      }
      return positive;
    });
    const VolumeMesh mesh = Mesh(field, kUnitFrame, Int3{0, 0, 0});
    const Topology topology = Inspect(mesh);
    EXPECT_EQ(topology.components, c.components) << c.name;
    if (c.closed) {
      EXPECT_TRUE(topology.closed) << c.name;
      EXPECT_EQ(topology.euler, 2 * static_cast<long>(c.components)) << c.name;
    }
    // The vertices of cell (3, 3, 3) are those strictly inside it, one per piece there.
    std::size_t inside = 0;
    for (const Float3& p : mesh.positions) {
      if (p.x > 3 && p.x < 4 && p.y > 3 && p.y < 4 && p.z > 3 && p.z < 4) ++inside;
    }
    EXPECT_EQ(inside, c.components) << c.name;
  }
}

TEST(ExtractMesh, FlatQuadIsCutAlongItsFirstDiagonal) {
  // The plane y = 10.5 crossed by edges of a square grid: every quad is a square, so
  // both diagonals have the same length and the cut runs from entry 0 to entry 2.
  const FunctionField field([](const Float3& p) { return p.y - 10.5f; }, 1.0f);
  const VolumeMesh mesh = Mesh(field, kUnitFrame, Int3{0, 0, 0});
  ASSERT_FALSE(mesh.indices.empty());
  for (std::size_t q = 0; q < mesh.indices.size(); q += 6) {
    EXPECT_EQ(mesh.indices[q], mesh.indices[q + 3]);      // (i0, i1, i2), (i0, i2, i3)
    EXPECT_EQ(mesh.indices[q + 2], mesh.indices[q + 4]);
  }
}

TEST(MergeMesh, WeldsOnlyBitwiseEqualPositions) {
  VolumeMesh target;
  target.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  target.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  target.indices = {0, 1, 2};
  VolumeMesh source;
  source.positions = {{1, 0, 0}, {-0.0f, 0, 0}, {1, 1, 0}, {1, 1, 0}, {1, 0, 1e-7f}};
  source.normals = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  source.indices = {0, 2, 1, 3, 4, 0};
  MergeMesh(target, source);
  ASSERT_EQ(target.positions.size(), 6u);  // -0 differs from 0; the two (1, 1, 0) weld
  EXPECT_EQ(target.normals[1], (Float3{0, 0, 1})) << "the vertex already there keeps its normal";
  EXPECT_EQ(target.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 4, 3, 4, 5, 1}));
  EXPECT_EQ(target.normals[4], (Float3{1, 0, 0}));
}

TEST(ExtractMesh, SphereOverEightChunksMergesClosedAndOutward) {
  const Float3 centre{0.3f, -0.2f, 0.45f};
  const float radius = 9.7f;
  const FunctionField field([=](const Float3& p) { return SphereValue(p, centre, radius); }, 1.0f);
  const GridFrame frame{Float3{0, 0, 0}, 0.5f};
  VolumeMesh merged;
  std::size_t separate_vertices = 0;
  for (int cz = -1; cz <= 0; ++cz) {
    for (int cy = -1; cy <= 0; ++cy) {
      for (int cx = -1; cx <= 0; ++cx) {
        const VolumeMesh chunk = Mesh(field, frame, Int3{cx, cy, cz});
        ASSERT_FALSE(chunk.indices.empty());
        separate_vertices += chunk.positions.size();
        MergeMesh(merged, chunk);
      }
    }
  }
  EXPECT_LT(merged.positions.size(), separate_vertices) << "the seams welded";
  std::set<std::array<std::uint32_t, 3>> keys;
  for (const Float3& p : merged.positions) {
    keys.insert({std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y),
                 std::bit_cast<std::uint32_t>(p.z)});
  }
  EXPECT_EQ(keys.size(), merged.positions.size()) << "no duplicate vertex left along the seams";

  const Topology topology = Inspect(merged);
  EXPECT_TRUE(topology.closed);
  EXPECT_EQ(topology.components, 1u);
  EXPECT_EQ(topology.euler, 2);

  double volume = 0;
  for (std::size_t t = 0; t < merged.indices.size(); t += 3) {
    const Float3 p0 = merged.positions[merged.indices[t]];
    const Float3 p1 = merged.positions[merged.indices[t + 1]];
    const Float3 p2 = merged.positions[merged.indices[t + 2]];
    const Float3 middle{(p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3, (p0.z + p1.z + p2.z) / 3};
    ASSERT_GT(Dot(FaceNormal(merged, t), Sub(middle, centre)), 0.0f) << "triangle " << t / 3;
    volume += Dot(p0, Cross(p1, p2)) / 6.0;
  }
  const double expected = 4.0 / 3.0 * 3.14159265358979 * radius * radius * radius;
  EXPECT_NEAR(volume, expected, expected * 0.01);
  for (std::size_t v = 0; v < merged.positions.size(); ++v) {
    EXPECT_NEAR(SphereValue(merged.positions[v], centre, radius), 0.0f, 0.02f);
    EXPECT_GT(Dot(merged.normals[v], Sub(merged.positions[v], centre)), 0.0f);
  }
}

}  // namespace
}  // namespace kemlin::procgen::volume
