#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>

#include <flatbuffers/flatbuffers.h>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "game/caves/api/cave_plan.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::caves {
namespace {

void ExpectNear3(const std::array<float, 3>& got, float x, float y, float z) {
  EXPECT_NEAR(got[0], x, 1e-3f);
  EXPECT_NEAR(got[1], y, 1e-3f);
  EXPECT_NEAR(got[2], z, 1e-3f);
}

TEST(CavePlan, Heading135WithTheShippedShapeGivesTheControlPointsAndTakes111Draws) {
  const CaveShapeValues shape = ReadCaveShape();
  const auto p = CaveControlPoints(shape, 0xc4fe5eed, 135.0f, 0.0f, 0.0f);
  ExpectNear3(p[0], -4.2426f, 1.2f, -4.2426f);
  ExpectNear3(p[1], -1.4142f, 1.0f, -1.4142f);
  ExpectNear3(p[5], 31.1127f, -11.2f, 31.1127f);
  ExpectNear3(p[6], 35.3553f, -11.2f, 35.3553f);
  std::uint64_t draws = 0;
  const CavePlan plan = PlanCave(shape, 0xc4fe5eed, 135.0f, 0.0f, 0.0f, &draws);
  EXPECT_EQ(draws, 111u);
  ASSERT_EQ(plan.capsules.size(), 17u);
  ASSERT_EQ(plan.chambers.size(), 1u);
  ASSERT_EQ(plan.spikes.size(), 25u);
  // The mouth runs P0 to P1; the tunnel's last capsule ends at P5.
  EXPECT_EQ(plan.capsules[0].a[0], p[0][0]);
  EXPECT_EQ(plan.capsules[0].b[2], p[1][2]);
  EXPECT_NEAR(plan.capsules[16].b[0], p[5][0], 1e-4f);
  EXPECT_NEAR(plan.capsules[16].b[1], p[5][1], 1e-4f);
  // Consecutive tunnel capsules join.
  for (std::size_t i = 2; i < 17; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(plan.capsules[i].a[k], plan.capsules[i - 1].b[k], 1e-4f) << i;
  }
}

TEST(CavePlan, HeadingsGiveForwardAndRight) {
  const CaveShapeValues shape = ReadCaveShape();
  struct Case {
    float yaw;
    float fx, fz;
  } cases[] = {{0.0f, 0.0f, -1.0f}, {90.0f, 1.0f, 0.0f}, {180.0f, 0.0f, 1.0f}};
  for (const Case& c : cases) {
    const auto p = CaveControlPoints(shape, 1, c.yaw, 0.0f, 0.0f);
    // P5 lies L ahead and P6 tail_m further: their difference is tail_m · forward.
    EXPECT_NEAR((p[6][0] - p[5][0]) / shape.tail_m, c.fx, 1e-5f) << c.yaw;
    EXPECT_NEAR((p[6][2] - p[5][2]) / shape.tail_m, c.fz, 1e-5f) << c.yaw;
  }
  // Heading 90: right is +z, so the knots' sideways jitter moves only z.
  const auto p = CaveControlPoints(shape, 7, 90.0f, 0.0f, 0.0f);
  EXPECT_NEAR(p[2][0], shape.knot_a.along * shape.length_m, 1e-4f);
}

TEST(CavePlan, SiteDepthAndLengthReplaceTheShapesOnlyWhenPositive) {
  const CaveShapeValues shape = ReadCaveShape();
  struct Case {
    float depth, length, want_depth, want_length;
  } cases[] = {{0, 0, 14, 44}, {-3, -1, 14, 44}, {20, 0, 20, 44}, {0, 60, 14, 60}, {30, 80, 30, 80}};
  for (const Case& c : cases) {
    const auto p = CaveControlPoints(shape, 3, 90.0f, c.depth, c.length);
    EXPECT_NEAR(p[5][0], c.want_length, 1e-4f) << c.depth << " " << c.length;
    EXPECT_NEAR(p[5][1], -shape.end_depth * c.want_depth, 1e-4f) << c.depth << " " << c.length;
  }
}

TEST(CavePlan, IsPositionFreeDeterministicAndKeepsTheMouthBox) {
  const CaveShapeValues shape = ReadCaveShape();
  for (std::uint64_t seed : {0ull, 1ull, 0xc4fe5eedull, 0xFFFFFFFFFFFFFFFFull}) {
    const CavePlan a = PlanCave(shape, seed, 42.0f, 0, 0);
    const CavePlan b = PlanCave(shape, seed, 42.0f, 0, 0);
    ASSERT_EQ(a.spikes.size(), b.spikes.size());
    EXPECT_EQ(0, std::memcmp(a.spikes.data(), b.spikes.data(), a.spikes.size() * sizeof(CaveCapsule)));
    EXPECT_EQ(0, std::memcmp(a.capsules.data(), b.capsules.data(), a.capsules.size() * sizeof(CaveCapsule)));
    EXPECT_LE(a.lo[0], -9.0f);
    EXPECT_LE(a.lo[1], -2.0f);
    EXPECT_LE(a.lo[2], -9.0f);
    EXPECT_GE(a.hi[0], 9.0f);
    EXPECT_GE(a.hi[1], 6.0f);
    EXPECT_GE(a.hi[2], 9.0f);
    // Every stalactite hangs inside the chamber's vertical reach, every stalagmite stands on its floor line.
    const CaveEllipsoid& ch = a.chambers[0];
    for (std::size_t i = 0; i < 16; ++i) EXPECT_GE(a.spikes[i].a[1], ch.centre[1]);
    for (std::size_t i = 16; i < 25; ++i) EXPECT_LE(a.spikes[i].a[1], ch.centre[1]);
  }
  const CavePlan other = PlanCave(shape, 2, 42.0f, 0, 0);
  const CavePlan one = PlanCave(shape, 1, 42.0f, 0, 0);
  EXPECT_NE(0, std::memcmp(one.spikes.data(), other.spikes.data(), 25 * sizeof(CaveCapsule)));
}

TEST(CavePlan, AStalactiteOutsideTheChamberEllipseHangsFromTheCentreHeight) {
  CaveShapeValues shape = ReadCaveShape();
  shape.stalactites.spread = {1.5f, 1.5f};  // always outside the ellipse
  shape.stalactites.length_m = {1.0f, 1.0f};
  const CavePlan plan = PlanCave(shape, 9, 0.0f, 0, 0);
  const CaveEllipsoid& ch = plan.chambers[0];
  EXPECT_FLOAT_EQ(plan.spikes[0].a[1], ch.centre[1] + shape.stalactites.embed_m);
  EXPECT_FLOAT_EQ(plan.spikes[0].b[1], ch.centre[1] - 1.0f);
}

TEST(CaveShapeFile, RefusesEmptyAndIncompleteBuffersAndKeepsTheShape) {
  const datareload::DataFileRegistration* file = datareload::FindDataFile("game/caves/internal/cave_shape.json");
  ASSERT_NE(file, nullptr);
  const CaveShapeValues before = ReadCaveShape();
  kecs::world world;
  EXPECT_EQ(file->apply(world, {}), "empty file");
  const std::byte short_buffer[11] = {};
  EXPECT_EQ(file->apply(world, std::span<const std::byte>(short_buffer)), "not a valid buffer of the schema");
  // A CaveShape table with only depth_m: the required knots are missing.
  flatbuffers::FlatBufferBuilder fbb;
  flatbuffers::uoffset_t start = fbb.StartTable();
  fbb.AddElement<float>(4, 20.0f, 0.0f);
  const flatbuffers::Offset<void> root(fbb.EndTable(start));
  fbb.Finish(root);
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(fbb.GetBufferPointer()), fbb.GetSize());
  EXPECT_EQ(file->apply(world, bytes), "not a valid buffer of the schema");
  EXPECT_EQ(ReadCaveShape().depth_m, before.depth_m);
}

}  // namespace
}  // namespace kemlin::caves
