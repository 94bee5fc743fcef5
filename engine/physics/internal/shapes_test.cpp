#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/physics/api/physics.h"
#include "engine/physics/internal/shape_impl.h"

namespace kemlin::physics {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct FieldCase {
  std::string name;
  std::uint32_t side;
  std::uint64_t total;
  float bad_sample;  // written at sample 5 when not 0
  std::array<float, 3> scale;
  bool accepted;
};

TEST(HeightFieldShape, RefusesBadInput) {
  const std::vector<FieldCase> cases = {
      {"plain", 4, 16, 0, {1, 1, 1}, true},
      {"hole", 4, 16, kHoleSample, {1, 1, 1}, true},
      {"side one", 1, 1, 0, {1, 1, 1}, false},
      {"total short", 4, 15, 0, {1, 1, 1}, false},
      {"total long", 4, 17, 0, {1, 1, 1}, false},
      {"nan sample", 4, 16, kNaN, {1, 1, 1}, false},
      {"infinite sample", 4, 16, kInf, {1, 1, 1}, false},
      {"negative infinity", 4, 16, -kInf, {1, 1, 1}, false},
      {"zero spacing", 4, 16, 0, {0, 1, 1}, false},
      {"nan scale", 4, 16, 0, {1, kNaN, 1}, false},
  };
  for (const FieldCase& c : cases) {
    std::vector<float> samples(17, 1.5f);
    if (c.bad_sample != 0) samples[5] = c.bad_sample;
    HeightFieldDesc desc{samples.data(), c.total, c.side, c.scale};
    EXPECT_EQ(static_cast<bool>(World::HeightFieldShape(desc)), c.accepted) << c.name;
  }
  EXPECT_FALSE(World::HeightFieldShape(HeightFieldDesc{nullptr, 16, 4, {1, 1, 1}}));
}

struct MeshCase {
  std::string name;
  std::vector<float> vertices;
  std::vector<std::uint32_t> indices;
  int triangles;  // 0: refused
};

TEST(MeshShape, KeepsWholeDistinctTrianglesAndRefusesBadInput) {
  const std::vector<float> quad = {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1};
  const std::vector<MeshCase> cases = {
      {"seven indices", quad, {0, 1, 2, 0, 2, 3, 1}, 2},
      {"repeated index", quad, {0, 0, 1, 0, 2, 3}, 1},
      {"only degenerate", quad, {0, 0, 1, 2, 2, 2}, 0},
      {"zero area", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 2}, 0},
      {"duplicate", quad, {0, 1, 2, 1, 2, 0, 0, 2, 3}, 2},
      {"index past the end", quad, {0, 1, 4}, 0},
      {"nan vertex", {0, 0, 0, 1, kNaN, 0, 1, 0, 1}, {0, 1, 2}, 0},
      {"no triangle", quad, {0, 1}, 0},
  };
  for (const MeshCase& c : cases) {
    const Shape shape = Shape::FromMesh(
        MeshDesc{c.vertices.data(), c.vertices.size() / 3, c.indices.data(), c.indices.size()});
    ASSERT_EQ(static_cast<bool>(shape), c.triangles != 0) << c.name;
    if (shape) {
      EXPECT_EQ(shape.impl()->indices.size(), static_cast<std::size_t>(c.triangles) * 3) << c.name;
    }
  }
}

TEST(MeshShape, OwnsItsData) {
  std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<std::uint32_t> indices = {0, 1, 2};
  const Shape shape = Shape::FromMesh(MeshDesc{vertices.data(), 3, indices.data(), 3});
  ASSERT_TRUE(shape);
  vertices.assign(vertices.size(), 99.0f);
  indices.assign(3, 7);
  btVector3 low;
  btVector3 high;
  shape.impl()->shape->getAabb(btTransform::getIdentity(), low, high);
  EXPECT_LT(high.x(), 2.0);
}

struct HullCase {
  std::string name;
  std::vector<float> points;
  float scale;
  bool accepted;
};

TEST(HullShape, RefusesTooFewFlatOrBrokenPoints) {
  const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  std::vector<float> broken = cube;
  broken[4] = kNaN;
  const std::vector<HullCase> cases = {
      {"cube", cube, 1, true},
      {"two points", {0, 0, 0, 1, 0, 0}, 1, false},
      {"flat", {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1}, 1, false},
      {"nan point", broken, 1, false},
      {"zero scale", cube, 0, false},
      {"nan scale", cube, kNaN, false},
  };
  for (const HullCase& c : cases) {
    EXPECT_EQ(static_cast<bool>(BuildHull(c.points.data(), c.points.size() / 3, c.scale)), c.accepted) << c.name;
  }
}

TEST(HullShape, MassPropertiesOfABoxAtUnitDensityTimesAThousand) {
  // A 2 x 1 x 4 box with a corner at the origin: 8 m^3, centre (1, 0.5, 2).
  const std::vector<float> box = {0, 0, 0, 2, 0, 0, 0, 1, 0, 2, 1, 0, 0, 0, 4, 2, 0, 4, 0, 1, 4, 2, 1, 4};
  const Shape shape = BuildHull(box.data(), 8, 1);
  ASSERT_TRUE(shape);
  const Shape::Impl& impl = *shape.impl();
  EXPECT_NEAR(impl.mass, 8000.0, 1e-6);
  const btVector3 centre = impl.local.getOrigin();
  EXPECT_NEAR(centre.x(), 1.0, 1e-9);
  EXPECT_NEAR(centre.y(), 0.5, 1e-9);
  EXPECT_NEAR(centre.z(), 2.0, 1e-9);
  // Box inertia m/12 (b^2 + c^2), in whatever order the principal axes come.
  std::vector<double> got = {impl.inertia.x(), impl.inertia.y(), impl.inertia.z()};
  std::vector<double> want = {8000.0 / 12 * (1 + 16), 8000.0 / 12 * (4 + 16), 8000.0 / 12 * (4 + 1)};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6 * want[i]);
}

TEST(HullShape, ScaleMultipliesThePoints) {
  const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  const Shape shape = BuildHull(cube.data(), 8, 3);
  ASSERT_TRUE(shape);
  EXPECT_NEAR(shape.impl()->mass, 27000.0, 1e-6);
}

// Terrain and cave cooks build shapes on job workers: builds from many threads at once
// give what one thread gives.
TEST(ShapeBuilders, RunOnManyThreadsAtOnce) {
  std::vector<float> heights(65 * 65);
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = (i % 29 == 0) ? kHoleSample : float(i % 13) * 0.1f;
  const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  const std::vector<std::uint32_t> indices = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6};
  const double mass = BuildHull(cube.data(), 8, 2).impl()->mass;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        const Shape field = World::HeightFieldShape(HeightFieldDesc{heights.data(), heights.size(), 65, {1, 1, 1}});
        const Shape mesh = Shape::FromMesh(MeshDesc{cube.data(), 8, indices.data(), indices.size()});
        const Shape hull = BuildHull(cube.data(), 8, 2);
        if (!field || !mesh || mesh.impl()->indices.size() != 12 || !hull || hull.impl()->mass != mass) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kemlin::physics
