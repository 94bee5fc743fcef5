#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "game/caves/api/cave_build.h"
#include "game/caves/api/cave_field.h"
#include "game/caves/api/cave_sample_body.h"
#include "game/geology/api/simplex_noise3.h"

namespace kemlin::caves {
namespace {

using shader::CaveSampleParams;

// One kernel call over `prims` through the exported entry point.
std::vector<CaveSamplePair> Kernel(const CaveSampleParams& params, const std::vector<float>& points,
                                   const std::vector<float>& prims) {
  std::vector<CaveSamplePair> out(points.size() / 4, CaveSamplePair{-1234.0f, -1234.0f});
  const std::vector<float> zero(8, 0.0f);
  const std::vector<float>& list = prims.empty() ? zero : prims;
  const CaveKernelBindings b{&params, points.data(), points.size() / 4, list.data(), list.size() / 8,
                             reinterpret_cast<float*>(out.data()), out.size()};
  const CaveGroupRange range{{0, 0, 0}, {static_cast<std::uint32_t>((out.size() + 63) / 64), 1, 1}};
  cave_sample(&range, &b);
  return out;
}

CaveSampleParams Params(std::uint32_t count, std::uint32_t capsules, std::uint32_t chambers, std::uint32_t spikes,
                        float blend = 1.0f, float noise = 0.0f, float scale = 0.0f) {
  return CaveSampleParams{count, capsules, chambers, spikes, 77u, blend, noise, scale, 64.0f};
}

TEST(CaveSampleKernel, EdgeCases) {
  const std::vector<float> capsule = {0, 0, 0, 2.0f, 10, 0, 0, 2.0f};
  const std::vector<float> ellipsoid = {5, 5, 5, 0, 3, 4, 6, 0};
  struct Case {
    const char* name;
    CaveSampleParams params;
    std::vector<float> prims;
    std::vector<float> point;
    float rock, spike;
  } cases[] = {
      {"no pieces: deep rock, no spike", Params(1, 0, 0, 0), {}, {1, 2, 3, 0}, -64.0f, 64.0f},
      {"capsule start on its axis", Params(1, 1, 0, 0, 0.0f), capsule, {0, 0, 0, 0}, 2.0f, 64.0f},
      {"capsule middle, equal radii", Params(1, 1, 0, 0, 0.0f), capsule, {5, 0, 0, 0}, 2.0f, 64.0f},
      {"ellipsoid centre: minus the smallest radius", Params(1, 0, 1, 0, 0.0f), ellipsoid, {5, 5, 5, 0}, 3.0f,
       64.0f},
      {"a spike is a hard union", Params(1, 0, 0, 1), capsule, {5, 1, 0, 0}, -64.0f, -1.0f},
      {"blend 0 is the plain minimum", Params(1, 1, 0, 0, 0.0f), capsule, {5, 3, 0, 0}, -1.0f, 64.0f},
  };
  for (const Case& c : cases) {
    const auto out = Kernel(c.params, c.point, c.prims);
    EXPECT_NEAR(out[0].rock, c.rock, 1e-5f) << c.name;
    EXPECT_NEAR(out[0].spike, c.spike, 1e-5f) << c.name;
  }
}

TEST(CaveSampleKernel, SmoothUnionOfEqualDistancesDropsAQuarterOfTheWidth) {
  for (float k : {0.5f, 1.0f, 1.5f}) {
    EXPECT_FLOAT_EQ(shader::CaveSmoothUnion(3.0f, 3.0f, k), 3.0f - k / 4.0f);
    EXPECT_FLOAT_EQ(shader::CaveSmoothUnion(3.0f, 3.0f + k, k), 3.0f);
    EXPECT_FLOAT_EQ(shader::CaveSmoothUnion(3.0f + 2 * k, 3.0f, k), 3.0f);
  }
}

TEST(CaveSampleKernel, WallNoiseIsTwoOctavesAndScaleZeroMeansNone) {
  const std::vector<float> point = {1.3f, -2.1f, 4.7f, 0};
  const auto quiet = Kernel(Params(1, 0, 0, 0, 1.0f, 0.5f, 0.0f), point, {});
  EXPECT_FLOAT_EQ(quiet[0].rock, -64.0f);
  const auto noisy = Kernel(Params(1, 0, 0, 0, 1.0f, 0.5f, 2.0f), point, {});
  const float inv = 1.0f / 2.0f;
  const float n1 = geology::shader::SimplexNoise3(77, 1.3f * inv, -2.1f * inv, 4.7f * inv);
  const float n2 = geology::shader::SimplexNoise3(78, 2.0f * (1.3f * inv), 2.0f * (-2.1f * inv), 2.0f * (4.7f * inv));
  EXPECT_FLOAT_EQ(noisy[0].rock, 0.5f * (n1 + 0.5f * n2) - 64.0f);
  EXPECT_NE(n1, geology::shader::SimplexNoise3(78, 1.3f * inv, -2.1f * inv, 4.7f * inv));
}

TEST(CaveSampleKernel, ThreadsBeyondTheCountWriteNothingAndGroupsCoverTheirPoints) {
  std::vector<float> points(4 * 70, 0.0f);
  std::vector<CaveSamplePair> out(70, CaveSamplePair{7.0f, 7.0f});
  const CaveSampleParams params = Params(65, 0, 0, 0);
  const std::vector<float> zero(8, 0.0f);
  const CaveKernelBindings b{&params, points.data(), 70, zero.data(), 1, reinterpret_cast<float*>(out.data()), 70};
  const CaveKernelIds group1{1, 0, 0};
  cave_sample_Group(&group1, &b);
  EXPECT_FLOAT_EQ(out[64].rock, -64.0f);
  EXPECT_FLOAT_EQ(out[65].rock, 7.0f);
  EXPECT_FLOAT_EQ(out[0].rock, 7.0f);
  const CaveThreadIds one{{0, 0, 0}, {3, 0, 0}};
  cave_sample_Thread(&one, &b);
  EXPECT_FLOAT_EQ(out[3].rock, -64.0f);
  EXPECT_FLOAT_EQ(out[2].rock, 7.0f);
  const CaveGroupRange empty{{0, 0, 0}, {2, 0, 1}};
  out.assign(70, CaveSamplePair{7.0f, 7.0f});
  cave_sample(&empty, &b);
  EXPECT_FLOAT_EQ(out[0].rock, 7.0f);
}

CavePlan OneCapsulePlan() {
  CavePlan plan;
  plan.seed = 0x0000000500000003ull;
  plan.capsules.push_back(CaveCapsule{{0, -5, 0}, 2.0f, {10, -5, 0}, 2.0f});
  plan.spikes.push_back(CaveCapsule{{5, -3, 0}, 0.3f, {5, -7, 0}, 0.3f});
  plan.blend_m = 1.0f;
  plan.lo[0] = -3;
  plan.lo[1] = -8;
  plan.lo[2] = -3;
  plan.hi[0] = 13;
  plan.hi[1] = 0;
  plan.hi[2] = 3;
  return plan;
}

TEST(CaveField, ValuesCellsAndSlope) {
  const CaveField field(OneCapsulePlan(), TerrainPatch{}, CaveTerrainValues{0.03f, 2.5f, 1.0f});
  EXPECT_EQ(field.LipschitzBound(), 2.0f);
  struct Case {
    const char* name;
    math::Float3 p;
    float lo, hi;
  } cases[] = {
      {"outside the grid far below ground: deep rock", {500, -100, 500}, -64.5f, -63.5f},
      {"outside the grid above ground: height over the lifted ground", {500, 7, 500}, 6.97f - 1e-4f, 6.97f + 1e-4f},
      {"in the tunnel's air", {2, -5, 0}, 1.0f, 2.5f},
      {"inside the spike standing in the air", {5, -5, 0}, -1.0f, -0.001f},
      {"in rock beside the tunnel", {2, -5, 6}, -10.0f, -1.0f},
  };
  for (const Case& c : cases) {
    float v = 0;
    field.Sample({&c.p, 1}, {&v, 1});
    EXPECT_GE(v, c.lo) << c.name;
    EXPECT_LE(v, c.hi) << c.name;
  }
  // The seed's halves are XORed: 3 ^ 5 = 6 drives the noise; a far cell lists nothing.
  const CaveCell* far = field.CellAt(field.origin()[0], field.origin()[1], field.origin()[2]);
  ASSERT_NE(far, nullptr);
  const CaveCell* mid = field.CellAt(0, -1, 0);
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(mid->capsules, 1u);
  EXPECT_EQ(mid->spikes, 1u);
  EXPECT_EQ(mid->items.size(), 4u);
  EXPECT_EQ(field.CellAt(1000, 0, 0), nullptr);
}

TEST(CaveField, PointValuesDoNotDependOnTheBatch) {
  const CaveField field(OneCapsulePlan(), TerrainPatch{}, CaveTerrainValues{0.03f, 2.5f, 1.0f});
  std::vector<math::Float3> points;
  for (int i = 0; i < 5000; ++i) points.push_back({-4.0f + 0.004f * i, -5.0f + 0.001f * i, 0.3f});
  std::vector<float> whole(points.size());
  field.Sample(points, whole);
  for (std::size_t i = 0; i < points.size(); i += 397) {
    float one = 0;
    field.Sample({&points[i], 1}, {&one, 1});
    EXPECT_EQ(one, whole[i]) << i;
  }
}

TEST(SampleHeight, EdgesSamplesAndEmptyPatches) {
  TerrainPatch patch{-1.0f, -1.0f, 1.0f, 3, 2, {0, 1, 2, 10, 11, 12}};
  struct Case {
    float x, z, want;
  } cases[] = {{-1, -1, 0}, {1, 0, 12}, {0, -1, 1}, {-0.5f, -0.5f, 5.5f}, {-50, -50, 0}, {50, 50, 12}, {50, -50, 2}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(SampleHeight(patch, c.x, c.z), c.want) << c.x << " " << c.z;
  EXPECT_EQ(SampleHeight(TerrainPatch{}, 3, 4), 0.0f);
  const CaveField field(CavePlan{}, TerrainPatch{}, CaveTerrainValues{0.25f, 0, 0});
  const math::Float3 p{0, 1, 0};
  float v = 0;
  field.Sample({&p, 1}, {&v, 1});
  EXPECT_FLOAT_EQ(v, 0.75f);
}

TEST(CaveBuild, BorderSamplesSetBitsInEveryChunkThatHoldsThem) {
  struct Case {
    std::int64_t gx, gz;
    std::size_t chunks;
  } cases[] = {{10, 10, 1}, {64, 10, 2}, {10, -64, 2}, {0, 0, 4}, {-1, -1, 1}, {128, 64, 4}};
  for (const Case& c : cases) {
    std::map<CaveChunk, HoleMask> holes;
    CutSample(holes, c.gx, c.gz);
    EXPECT_EQ(holes.size(), c.chunks) << c.gx << " " << c.gz;
    std::size_t bits = 0;
    for (const auto& [chunk, mask] : holes) {
      for (std::uint64_t w : mask) bits += static_cast<std::size_t>(__builtin_popcountll(w));
      EXPECT_EQ(mask[66] >> 1, 0u);
    }
    EXPECT_EQ(bits, c.chunks);
  }
  std::map<CaveChunk, HoleMask> holes;
  CutSample(holes, -65, 3);  // chunk -2, local x 63
  ASSERT_EQ(holes.size(), 1u);
  EXPECT_EQ(holes.begin()->first, (CaveChunk{-2, 0}));
  const std::size_t bit = 3 * 65 + 63;
  EXPECT_NE(holes.begin()->second[bit / 64] & (std::uint64_t{1} << (bit % 64)), 0u);
}

TEST(CaveBuild, ASampleIsCutOnlyWhenTheAirComesCloserThanTheHoleDistance) {
  // One straight tunnel of radius 2 under a single ground sample at height 0: its rock value
  // there is the tunnel's depth below the ground minus 2 (no blend, no noise).
  const float hole_m = ReadCaveShape().hole_m;
  ASSERT_EQ(hole_m, 1.0f);
  struct Case {
    float axis_y;
    std::uint32_t cut;
  } cases[] = {{-3.0f, 0}, {-2.9990234f, 1}, {-10.0f, 0}, {-1.0f, 1}};
  for (const Case& c : cases) {
    BuildInput input;
    input.plan.capsules.push_back(CaveCapsule{{0, c.axis_y, -5}, 2.0f, {0, c.axis_y, 5}, 2.0f});
    input.plan.lo[0] = input.plan.lo[2] = -8;
    input.plan.lo[1] = -14;
    input.plan.hi[0] = input.plan.hi[2] = 8;
    input.plan.hi[1] = 2;
    input.patch = TerrainPatch{0, 0, 1.0f, 1, 1, {0.0f}};
    input.position = {64.4, 3.0, 10.6};
    const Built built = BuildCave(input);
    EXPECT_EQ(built.samples_cut, c.cut) << c.axis_y;
    if (c.cut == 0) {
      EXPECT_TRUE(built.holes.empty()) << c.axis_y;
      continue;
    }
    // World sample (64, 11): the corner column of chunk (1, 0) and the last of chunk (0, 0).
    ASSERT_EQ(built.holes.size(), 2u) << c.axis_y;
    const HoleMask& right = built.holes.at(CaveChunk{1, 0});
    const HoleMask& left = built.holes.at(CaveChunk{0, 0});
    const std::size_t r = 11 * 65 + 0, l = 11 * 65 + 64;
    EXPECT_NE(right[r / 64] & (std::uint64_t{1} << (r % 64)), 0u);
    EXPECT_NE(left[l / 64] & (std::uint64_t{1} << (l % 64)), 0u);
  }
}

TEST(CaveBuild, ColumnRecordsFromTheirValues) {
  struct Case {
    const char* name;
    std::vector<float> values;  // every 0.5 m up from y0 = 0
    float ground;
    bool kept;
    std::uint8_t count;
    std::vector<std::int32_t> bounds;  // bottom, top per interval, world mm (entrance at 10 m)
  } cases[] = {
      {"all rock", {-1, -1, -1}, 0.0f, false, 0, {}},
      {"open sky from the ground", {-1, 1, 1, 1}, 0.25f, false, 0, {}},
      {"open air from below the ground: the mouth", {-1, 1, 1, 1}, 5.0f, true, 1, {10250, kOpenTop}},
      {"a floor and a roof", {-1, 1, -1}, 5.0f, true, 1, {10250, 10750}},
      {"a chamber under open sky", {-1, 1, -1, -1, 1, 1}, 1.0f, true, 2, {10250, 10750, 11750, kOpenTop}},
      {"five intervals keep the first three and the topmost",
       {-1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1},
       9.0f,
       true,
       4,
       {10250, 10750, 11250, 11750, 12250, 12750, 14250, 14750}},
  };
  for (const Case& c : cases) {
    CaveColumn column;
    column.x = 3;
    EXPECT_EQ(ColumnOf(c.values, 0.0f, c.ground, 10.0, column), c.kept) << c.name;
    if (!c.kept) continue;
    EXPECT_EQ(column.x, 3) << c.name;
    ASSERT_EQ(column.count, c.count) << c.name;
    for (std::size_t k = 0; k < c.count; ++k) {
      EXPECT_EQ(column.intervals[k].bottom, c.bounds[2 * k]) << c.name << " " << k;
      EXPECT_EQ(column.intervals[k].top, c.bounds[2 * k + 1]) << c.name << " " << k;
    }
    for (std::size_t k = c.count; k < 4; ++k) {
      EXPECT_EQ(column.intervals[k].bottom, 0) << c.name;
      EXPECT_EQ(column.intervals[k].top, kOpenTop) << c.name;
    }
  }
}

TEST(CaveBuild, ListsBricksOverTheBounds) {
  CavePlan plan;
  plan.lo[0] = -1;
  plan.lo[1] = -17;
  plan.lo[2] = 0;
  plan.hi[0] = 16;
  plan.hi[1] = -1;
  plan.hi[2] = 15.9f;
  const auto bricks = ListBricks(plan);
  ASSERT_EQ(bricks.size(), 6u);  // x -1 .. 1, y -2 .. -1, z 0
  EXPECT_EQ(bricks[0], (procgen::volume::Int3{-1, -2, 0}));
  EXPECT_EQ(bricks[1], (procgen::volume::Int3{0, -2, 0}));
  EXPECT_EQ(bricks[3], (procgen::volume::Int3{-1, -1, 0}));
  EXPECT_EQ(bricks[5], (procgen::volume::Int3{1, -1, 0}));
}

// The demo plan over flat ground 0.
BuildInput FlatInput(std::array<double, 3> position) {
  BuildInput input;
  input.plan = PlanCave(0xc4fe5eed, 135.0f, 0, 0);
  const CavePlan& plan = input.plan;
  input.patch.x0 = std::floor(plan.lo[0] - 4.0f);
  input.patch.z0 = std::floor(plan.lo[2] - 4.0f);
  input.patch.nx = static_cast<std::int32_t>(std::ceil(plan.hi[0] + 4.0f) - input.patch.x0) + 1;
  input.patch.nz = static_cast<std::int32_t>(std::ceil(plan.hi[2] + 4.0f) - input.patch.z0) + 1;
  input.patch.heights.assign(static_cast<std::size_t>(input.patch.nx) * input.patch.nz, 0.0f);
  input.position = position;
  return input;
}

TEST(CaveBuild, BuildsAMeshColliderCutsAndColumnsTheSameEveryTime) {
  const BuildInput input = FlatInput({50, 12.5, 67});
  const Built a = BuildCave(input);
  const Built b = BuildCave(input);
  EXPECT_GT(a.triangles, 1000u);
  EXPECT_TRUE(static_cast<bool>(a.collider));
  EXPECT_GT(a.samples_cut, 0u);
  EXPECT_EQ(a.triangles, b.triangles);
  EXPECT_EQ(a.samples_cut, b.samples_cut);
  ASSERT_EQ(a.holes.size(), b.holes.size());
  for (auto ia = a.holes.begin(), ib = b.holes.begin(); ia != a.holes.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    EXPECT_EQ(ia->second, ib->second);
  }
  ASSERT_EQ(a.columns.size(), b.columns.size());
  EXPECT_EQ(0, std::memcmp(a.columns.data(), b.columns.data(), a.columns.size() * sizeof(CaveColumn)));
  ASSERT_FALSE(a.columns.empty());
  bool closed = false;
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    const CaveColumn& c = a.columns[i];
    if (i > 0) {
      const CaveColumn& p = a.columns[i - 1];
      EXPECT_TRUE(p.z < c.z || (p.z == c.z && p.x < c.x));
    }
    ASSERT_GE(c.count, 1);
    ASSERT_LE(c.count, 4);
    for (int k = 0; k < c.count; ++k) {
      if (c.intervals[k].top != kOpenTop) {
        EXPECT_LT(c.intervals[k].bottom, c.intervals[k].top);
        closed = true;
      }
    }
    for (int k = c.count; k < 4; ++k) {
      EXPECT_EQ(c.intervals[k].bottom, 0);
      EXPECT_EQ(c.intervals[k].top, kOpenTop);
    }
  }
  EXPECT_TRUE(closed);  // the chamber has a floor and a roof
  // The entrance itself is cut.
  const auto entrance = a.holes.find(CaveChunk{0, 1});
  ASSERT_NE(entrance, a.holes.end());
}

TEST(CaveBuild, MeshHasNoGroundFarFromTheAir) {
  const BuildInput input = FlatInput({0, 0, 0});
  const CaveShapeValues shape = ReadCaveShape();
  const CaveField field(input.plan, input.patch, CaveTerrainValues{shape.lip_lift_m, shape.lip_m, shape.hole_m});
  const auto mesh = MeshCave(field, ListBricks(input.plan));
  ASSERT_FALSE(mesh.indices.empty());
  std::vector<math::Float3> centroids;
  for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
    const auto& a = mesh.positions[mesh.indices[t]];
    const auto& b = mesh.positions[mesh.indices[t + 1]];
    const auto& c = mesh.positions[mesh.indices[t + 2]];
    centroids.push_back({(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f});
  }
  std::vector<CaveSamplePair> pairs(centroids.size());
  RunCaveSample(field, centroids, pairs);
  for (std::size_t t = 0; t < centroids.size(); ++t) {
    const float w = std::abs(centroids[t].y - shape.lip_lift_m);
    const bool ground = std::abs(pairs[t].rock) > w && w < std::abs(pairs[t].spike);
    EXPECT_FALSE(ground && pairs[t].rock < -shape.lip_m) << t;
  }
}

}  // namespace
}  // namespace kemlin::caves
