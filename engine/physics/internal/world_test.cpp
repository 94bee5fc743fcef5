#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "engine/physics/api/physics.h"
#include "engine/jobs/tests/test_pool.h"
#include "engine/physics/internal/world_impl.h"

namespace kemlin::physics {

using jobs::test::TestPool;
namespace {

const std::vector<float> kCube = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f,
                                  -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  -0.5f, 0.5f, 0.5f,  0.5f, 0.5f, 0.5f};
const IgnoreSingleBodyFilter kAnyBody(kNoBody);

BodyId AddCube(World& world, std::array<double, 3> position, std::uint8_t motion, float scale = 1) {
  return world.AddConvexHullBody(ConvexHullBodyDesc{kCube.data(), 8, scale, position, {0, 0, 0, 1}, motion});
}

// A side x side field whose height at (i, j) is a small bumpy function.
std::vector<float> Heights(std::uint32_t side) {
  std::vector<float> heights(side * side);
  for (std::uint32_t j = 0; j < side; ++j) {
    for (std::uint32_t i = 0; i < side; ++i) {
      heights[j * side + i] = 0.25f * static_cast<float>((i * 7 + j * 13) % 11) - 1.0f;
    }
  }
  return heights;
}

Shape Field(const std::vector<float>& heights, std::uint32_t side, std::array<float, 3> scale) {
  return World::HeightFieldShape(HeightFieldDesc{heights.data(), heights.size(), side, scale});
}

BodyState Read(const World& world, BodyId id) {
  BodyState state;
  world.ReadBodies(&id, 1, &state, 1);
  return state;
}

TEST(World, RayDownOntoAPlacedHeightFieldHitsTheSamplesAndPassesHoles) {
  World world(WorldSettings{});
  constexpr std::uint32_t kSide = 9;
  std::vector<float> heights = Heights(kSide);
  heights[4 * kSide + 4] = kHoleSample;  // the four cells around (4, 4) are open
  const std::array<float, 3> scale{2.0f, 1.5f, 0.5f};
  const std::array<double, 3> at{-37.0, 0.0, 12.5};
  const BodyId field = world.AddBody(Field(heights, kSide, scale), at, 0, {0, 0, 0, 1});
  ASSERT_NE(field, kNoBody);
  for (std::uint32_t j = 0; j < kSide; ++j) {
    for (std::uint32_t i = 0; i < kSide; ++i) {
      const bool near_hole = std::abs(int(i) - 4) <= 1 && std::abs(int(j) - 4) <= 1;
      const double x = at[0] + i * scale[0];
      const double z = at[2] + j * scale[2];
      const auto hit = world.CastRay({x, 50.0, z}, {0, -100, 0}, kAnyBody);
      if (near_hole) {
        if (i == 4 && j == 4) {
          EXPECT_FALSE(hit.has_value()) << i << "," << j;
        }
        continue;
      }
      ASSERT_TRUE(hit.has_value()) << i << "," << j;
      EXPECT_EQ(hit->body, static_cast<std::int32_t>(field));
      EXPECT_NEAR(hit->point[1], heights[j * kSide + i] * scale[1], 1e-4) << i << "," << j;
      EXPECT_NEAR(hit->point[0], x, 1e-9);
      EXPECT_GT(hit->normal[1], 0.0f);
    }
  }
  // Through the middle of an open cell, straight and slanted.
  EXPECT_FALSE(world.CastRay({at[0] + 3.5 * scale[0], 50.0, at[2] + 4.5 * scale[2]}, {0, -100, 0}, kAnyBody));
  EXPECT_FALSE(world.CastRay({at[0] + 3.4 * scale[0], 50.0, at[2] + 4.4 * scale[2]},
                             {0.2f * scale[0], -100, 0.2f * scale[2]}, kAnyBody));
  // A slanted ray into a whole cell hits it.
  EXPECT_TRUE(world.CastRay({at[0] + 1.4 * scale[0], 50.0, at[2] + 1.4 * scale[2]},
                            {0.2f * scale[0], -100, 0.2f * scale[2]}, kAnyBody));
  // The same cell without the hole is hit.
  heights[4 * kSide + 4] = 0;
  const BodyId whole = world.AddBody(Field(heights, kSide, scale), {at[0], -20.0, at[2]}, 0, {0, 0, 0, 1});
  const auto below = world.CastRay({at[0] + 3.5 * scale[0], 50.0, at[2] + 4.5 * scale[2]}, {0, -100, 0}, kAnyBody);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->body, static_cast<std::int32_t>(whole));
}

TEST(World, RaysFarLongerThanAFieldsCellsEndAndHitWhereTheyShould) {
  // Each ray spans ~10^12 cells of its field; a walk over every cell it crosses never
  // ends. Every ray comes down at 45 degrees onto the middle of a flat field at height 1.
  struct Case {
    const char* name;
    float spacing;
    double reach;  // the ray starts this far before and above the hit
  };
  const Case cases[] = {
      {"tiny spacing", 1e-12f, 1.0},
      {"long ray", 1.0f, 1e12},
      {"long ray, wide spacing", 1000.0f, 1e15},
  };
  for (const Case& c : cases) {
    World world(WorldSettings{});
    std::vector<float> heights(4 * 4, 1.0f);
    heights[0] = kHoleSample;  // the hole filter's walk too
    const std::array<double, 3> at{10.0, -2.0, 20.0};
    const BodyId field = world.AddBody(Field(heights, 4, {c.spacing, 1.0f, c.spacing}), at, 0, {0, 0, 0, 1});
    ASSERT_NE(field, kNoBody) << c.name;
    const double mid = 1.5 * c.spacing;
    const auto hit = world.CastRay({at[0] + mid - c.reach, at[1] + 1.0 + c.reach, at[2] + mid},
                                   {static_cast<float>(2 * c.reach), static_cast<float>(-2 * c.reach), 0.0f},
                                   kAnyBody);
    ASSERT_TRUE(hit.has_value()) << c.name;
    EXPECT_EQ(hit->body, static_cast<std::int32_t>(field)) << c.name;
    EXPECT_NEAR(hit->fraction, 0.5f, 1e-5f) << c.name;
    EXPECT_NEAR(hit->point[1], at[1] + 1.0, 1e-6 * (1 + c.reach)) << c.name;
    // Passing beside the field, the long ray finds nothing.
    EXPECT_FALSE(world.CastRay({at[0] + mid - c.reach, at[1] + 1.0 + c.reach, at[2] + 10 * c.spacing + 1.0},
                               {static_cast<float>(2 * c.reach), static_cast<float>(-2 * c.reach), 0.0f}, kAnyBody))
        << c.name;
  }
}

TEST(World, AllHoleHeightFieldNeitherCollidesNorIsHit) {
  World world(WorldSettings{});
  std::vector<float> heights(16 * 16, kHoleSample);
  const BodyId field = world.AddBody(Field(heights, 16, {1, 1, 1}), {0, 0, 0}, 0, {0, 0, 0, 1});
  ASSERT_NE(field, kNoBody);
  EXPECT_FALSE(world.CastRay({7.5, 10, 7.3}, {0, -20, 0}, kAnyBody));
  const BodyId cube = AddCube(world, {7.5, 2, 7.5}, 2);
  for (int i = 0; i < 128; ++i) world.Step();
  EXPECT_LT(Read(world, cube).position[1], -5.0);
}

TEST(World, HullRestsOnAHeightFieldAndReportsItsOwnOrigin) {
  World world(WorldSettings{});
  std::vector<float> flat(8 * 8, 0.0f);
  world.AddBody(Field(flat, 8, {1, 1, 1}), {0, 0, 0}, 0, {0, 0, 0, 1});
  // Points off the centre: the body's origin is where it was put, not its centre of mass.
  const std::vector<float> box = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  const BodyId body = world.AddConvexHullBody(ConvexHullBodyDesc{box.data(), 8, 1, {3, 2, 3}, {0, 0, 0, 1}, 2});
  ASSERT_NE(body, kNoBody);
  EXPECT_NEAR(Read(world, body).position[1], 2.0, 1e-9);
  // The top face is at the points.
  const auto top = world.CastRay({3.5, 10, 3.5}, {0, -20, 0}, kAnyBody);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->body, static_cast<std::int32_t>(body));
  EXPECT_NEAR(top->point[1], 3.0, 1e-4);
  for (int i = 0; i < 300; ++i) world.Step();
  const BodyState rest = Read(world, body);
  EXPECT_NEAR(rest.position[1], 0.0, 0.02);
  EXPECT_NEAR(rest.position[0], 3.0, 0.05);
}

struct AddCase {
  const char* name;
  int shape;  // 0 field, 1 mesh, 2 hull, 3 empty
  std::uint8_t motion;
  bool accepted;
  Layer layer;
};

TEST(World, AddBodyLayersAndRefusals) {
  World world(WorldSettings{});
  std::vector<float> flat(4 * 4, 0.0f);
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<std::uint32_t> indices = {0, 1, 2};
  const Shape shapes[] = {Field(flat, 4, {1, 1, 1}), Shape::FromMesh(MeshDesc{triangle.data(), 3, indices.data(), 3}),
                          BuildHull(kCube.data(), 8, 1), Shape()};
  const AddCase cases[] = {
      {"static field", 0, 0, true, Layer::Static},   {"kinematic field", 0, 1, true, Layer::Moving},
      {"dynamic field", 0, 2, false, Layer::Moving}, {"static mesh", 1, 0, true, Layer::Static},
      {"dynamic mesh", 1, 2, false, Layer::Moving},  {"static hull", 2, 0, true, Layer::Static},
      {"kinematic hull", 2, 1, true, Layer::Moving}, {"dynamic hull", 2, 2, true, Layer::Moving},
      {"empty shape", 3, 0, false, Layer::Static},
  };
  for (const AddCase& c : cases) {
    const std::uint32_t before = world.body_count();
    const BodyId id = world.AddBody(shapes[c.shape], {0, 0, 0}, c.motion, {0, 0, 0, 1});
    EXPECT_EQ(id != kNoBody, c.accepted) << c.name;
    EXPECT_EQ(world.body_count(), before + (c.accepted ? 1 : 0)) << c.name;
    if (id == kNoBody) continue;
    const BodySlot* slot = world.impl().Find(id);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->body->getUserIndex(), static_cast<int>(c.layer)) << c.name;
    EXPECT_EQ(slot->body->isStaticObject(), c.motion == 0) << c.name;
    EXPECT_EQ(slot->body->isKinematicObject(), c.motion == 1) << c.name;
    EXPECT_TRUE(c.motion == 0 || slot->body->isActive()) << c.name;
  }
  EXPECT_EQ(AddCube(world, {0, 0, 0}, 2, std::nanf("")), kNoBody);
  const std::uint32_t before = world.body_count();
  EXPECT_EQ(world.AddBody(shapes[2], {std::nan(""), 0, 0}, 2, {0, 0, 0, 1}), kNoBody);
  EXPECT_EQ(world.AddBody(shapes[2], {0, HUGE_VAL, 0}, 0, {0, 0, 0, 1}), kNoBody);
  EXPECT_EQ(world.AddBody(shapes[2], {0, 0, 0}, 2, {0, 0, 0, 0}), kNoBody);
  EXPECT_EQ(world.AddBody(shapes[2], {0, 0, 0}, 2, {0, std::nanf(""), 0, 1}), kNoBody);
  EXPECT_EQ(world.body_count(), before);
  EXPECT_EQ(world.AddConvexHullBody(ConvexHullBodyDesc{kCube.data(), 2, 1, {0, 0, 0}, {0, 0, 0, 1}, 2}), kNoBody);
  EXPECT_EQ(world.AddConvexHullBody(ConvexHullBodyDesc{kCube.data(), 8, 1, {0, 0, 0}, {0, 0, 0, 0}, 2}), kNoBody);
}

TEST(World, TheBodyPastTheLimitIsRefusedAndChangesNothing) {
  World world(WorldSettings{});
  const Shape hull = BuildHull(kCube.data(), 8, 1);
  BodyId last = kNoBody;
  for (int i = 0; i < 65536; ++i) {
    last = world.AddBody(hull, {double(i % 256) * 2, 0, double(i / 256) * 2}, 0, {0, 0, 0, 1});
    ASSERT_NE(last, kNoBody) << i;
  }
  EXPECT_EQ(last & 0xFFFFu, 65535u);
  const int objects = world.impl().world.getNumCollisionObjects();
  EXPECT_EQ(world.AddBody(hull, {0, 5, 0}, 2, {0, 0, 0, 1}), kNoBody);
  EXPECT_EQ(world.body_count(), 65536u);
  EXPECT_EQ(world.impl().world.getNumCollisionObjects(), objects);
  EXPECT_EQ(world.CastRay({1, 10, 1}, {0, -5, 0}, kAnyBody), std::nullopt);
  // A freed slot takes the next body.
  world.RemoveBody(last);
  EXPECT_NE(world.AddBody(hull, {0, 5, 0}, 2, {0, 0, 0, 1}), kNoBody);
}

TEST(World, IdentifiersAreReusedInOneOrderAndStaleOnesAreIgnored) {
  const auto run = [] {
    World world(WorldSettings{});
    std::vector<BodyId> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(AddCube(world, {double(i) * 3, 0, 0}, 0));
    world.RemoveBody(ids[4]);
    world.RemoveBody(ids[1]);
    world.RemoveBody(kNoBody);
    const BodyId again = AddCube(world, {30, 0, 0}, 0);
    ids.push_back(again);
    ids.push_back(AddCube(world, {33, 0, 0}, 0));
    // A stale identifier names a slot now held by another body; it changes nothing.
    const std::uint32_t count = world.body_count();
    world.RemoveBody(ids[4]);
    EXPECT_EQ(world.body_count(), count);
    EXPECT_TRUE(world.CastRay({30, 5, 0}, {0, -10, 0}, kAnyBody).has_value());
    BodyState stale;
    stale.rotation = {9, 9, 9, 9};
    world.ReadBodies(&ids[4], 1, &stale, 1);
    EXPECT_EQ(stale.rotation[3], 1.0f);
    EXPECT_EQ(stale.position[0], 0.0);
    return ids;
  };
  const std::vector<BodyId> first = run();
  EXPECT_EQ(first, run());
  EXPECT_EQ(first[6] & 0xFFFFu, first[4] & 0xFFFFu);  // first freed, first reused
  EXPECT_NE(first[6], first[4]);
  EXPECT_EQ(first[7] & 0xFFFFu, first[1] & 0xFFFFu);
}

TEST(World, RaysEndShortOrHitAtOriginPlusFractionTimesDirection) {
  World world(WorldSettings{});
  const BodyId cube = AddCube(world, {0, 0, 0}, 0);
  EXPECT_FALSE(world.CastRay({0, 5, 0}, {0, -4, 0}, kAnyBody));
  const auto hit = world.CastRay({0.1, 5, 0.2}, {0, -8, 0}, kAnyBody);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->body, static_cast<std::int32_t>(cube));
  EXPECT_NEAR(hit->fraction, 4.5f / 8.0f, 1e-4);
  EXPECT_DOUBLE_EQ(hit->point[1], 5.0 + double(hit->fraction * -8.0f));
  EXPECT_NEAR(hit->normal[1], 1.0f, 1e-4);
  EXPECT_FALSE(world.CastRay({0, 5, 0}, {0, 0, 0}, kAnyBody));
}

TEST(World, FiltersSkipTheNamedBody) {
  World world(WorldSettings{});
  const BodyId low = AddCube(world, {0, 0, 0}, 0);
  const BodyId high = AddCube(world, {0, 3, 0}, 0);
  struct Case {
    const char* name;
    const BodyFilter* filter;
    BodyId want;
  };
  const IgnoreSingleBodyFilter ignore_high(high);
  const SkipBodyAndRagdoll skip_high(high, 0);
  const SkipBodyAndRagdoll skip_low(low, 7);
  const Case cases[] = {{"none", &kAnyBody, high},
                        {"ignore high", &ignore_high, low},
                        {"skip high", &skip_high, low},
                        {"skip low", &skip_low, high}};
  for (const Case& c : cases) {
    const auto hit = world.CastRay({0, 10, 0}, {0, -20, 0}, *c.filter);
    ASSERT_TRUE(hit.has_value()) << c.name;
    EXPECT_EQ(hit->body, static_cast<std::int32_t>(c.want)) << c.name;
  }
}

TEST(World, CharacterLayerIsHitButNeverTouched) {
  World world(WorldSettings{});
  std::vector<float> flat(8 * 8, 0.0f);
  world.AddBody(Field(flat, 8, {1, 1, 1}), {-4, 0, -4}, 0, {0, 0, 0, 1});
  const BodyId inner =
      world.impl().Add(BuildHull(kCube.data(), 8, 2), {0, 2, 0}, 1, {0, 0, 0, 1}, Layer::Character);
  ASSERT_NE(inner, kNoBody);
  const BodyId falling = AddCube(world, {0, 5, 0}, 2, 0.5f);
  const auto hit = world.CastRay({0, 10, 0}, {0, -20, 0}, IgnoreSingleBodyFilter(falling));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->body, static_cast<std::int32_t>(inner));
  for (int i = 0; i < 300; ++i) world.Step();
  // Fell through the character's body onto the ground.
  EXPECT_NEAR(Read(world, falling).position[1], 0.25, 0.03);
  EXPECT_EQ(world.impl().dispatcher.getNumManifolds() >= 1, true);
}

// Overlapping pairs: only pairs of colliding layers get contacts.
TEST(World, OnlyCollidingLayersMakeContacts) {
  struct Case {
    const char* name;
    Layer first;
    std::uint8_t first_motion;
    Layer second;
    std::uint8_t second_motion;
    bool contact;
  };
  const Case cases[] = {
      {"static and static", Layer::Static, 0, Layer::Static, 0, false},
      {"static and moving", Layer::Static, 0, Layer::Moving, 2, true},
      {"moving and moving", Layer::Moving, 2, Layer::Moving, 2, true},
      {"static and character", Layer::Static, 0, Layer::Character, 2, false},
      {"character and character", Layer::Character, 2, Layer::Character, 2, false},
      {"ragdoll and static", Layer::Ragdoll, 2, Layer::Static, 0, true},
  };
  for (const Case& c : cases) {
    WorldSettings settings;
    settings.gravity = {0, 0, 0};
    World world(settings);
    const Shape hull = BuildHull(kCube.data(), 8, 1);
    ASSERT_NE(world.impl().Add(hull, {0, 0, 0}, c.first_motion, {0, 0, 0, 1}, c.first), kNoBody);
    ASSERT_NE(world.impl().Add(hull, {0.3, 0.2, 0.1}, c.second_motion, {0, 0, 0, 1}, c.second), kNoBody);
    world.Step();
    EXPECT_EQ(world.impl().dispatcher.getNumManifolds() > 0, c.contact) << c.name;
  }
}

TEST(World, LayerPairsAreTheFiveEnabledOnes) {
  for (std::uint16_t a = 0; a < 4; ++a) {
    for (std::uint16_t b = 0; b < 4; ++b) {
      const bool want = (a != 2 && b != 2) && !(a == 0 && b == 0);
      EXPECT_EQ(LayersCollide(a, b), want) << a << "-" << b;
    }
  }
}

TEST(World, ReadBodiesWritesWithinBothCounts) {
  World world(WorldSettings{});
  const BodyId cube = AddCube(world, {1, 2, 3}, 2);
  const BodyId ids[3] = {cube, kNoBody, cube};
  BodyState states[3];
  states[2].position = {42, 42, 42};
  states[1].rotation = {5, 5, 5, 5};
  world.ReadBodies(ids, 3, states, 2);
  EXPECT_EQ(states[0].position, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(states[1].rotation, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(states[2].position[0], 42);
  world.Step();
  world.ReadBodies(ids, 1, states, 3);
  EXPECT_LT(states[0].linear_velocity[1], 0.0f);
}

TEST(World, VelocitiesAreCapped) {
  World world(WorldSettings{});
  const BodyId cube = AddCube(world, {0, 0, 0}, 2);
  const BodySlot* slot = world.impl().Find(cube);
  slot->body->setLinearVelocity(btVector3(0, 0, 2000));
  slot->body->setAngularVelocity(btVector3(300, 0, 0));
  world.Step();
  const BodyState state = Read(world, cube);
  EXPECT_LE(std::hypot(state.linear_velocity[0], state.linear_velocity[1], state.linear_velocity[2]), 500.5f);
  EXPECT_LE(std::hypot(state.angular_velocity[0], state.angular_velocity[1], state.angular_velocity[2]), 47.2f);
}

// A scene of fields, meshes and hulls, and a fan of rays over it.
struct Scene {
  Scene(World& world, bool holes) {
    std::vector<float> heights = Heights(33);
    for (int i = 0; holes && i < 33 * 33; i += 17) heights[i] = kHoleSample;
    for (int k = 0; k < 4; ++k) {
      world.AddBody(Field(heights, 33, {1, 1, 1}), {double(k % 2) * 32 - 32, -2, double(k / 2) * 32 - 32}, 0,
                    {0, 0, 0, 1});
    }
    for (int i = 0; i < 200; ++i) {
      AddCube(world, {double(i % 20) * 3 - 30, double(i / 20) * 1.5 + 1, double(i % 7) * 4 - 14}, i % 3 == 0 ? 0 : 2,
              0.5f + 0.1f * float(i % 5));
    }
  }
  static std::vector<std::array<double, 3>> Origins() {
    std::vector<std::array<double, 3>> origins;
    for (int i = 0; i < 40; ++i) {
      for (int j = 0; j < 40; ++j) origins.push_back({double(i) * 1.55 - 31.1, 30.0, double(j) * 1.6 - 31.3});
    }
    return origins;
  }
};

bool SameHit(const std::optional<RayHit>& a, const std::optional<RayHit>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->body == b->body && a->fraction == b->fraction && a->normal == b->normal);
}

TEST(World, RaysFromManyThreadsGiveTheSerialAnswersWhileBodiesComeAndGo) {
  World world(WorldSettings{});
  Scene scene(world, true);
  for (int i = 0; i < 20; ++i) world.Step();
  const auto origins = Scene::Origins();
  const std::array<float, 3> direction{0.3f, -60.0f, 0.2f};
  std::vector<std::optional<RayHit>> serial;
  int hits = 0;
  for (const auto& origin : origins) {
    serial.push_back(world.CastRay(origin, direction, kAnyBody));
    hits += serial.back().has_value();
  }
  EXPECT_GT(hits, 1000);
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    std::vector<BodyId> far;
    while (!stop.load()) {
      far.push_back(AddCube(world, {5000.0 + double(far.size() % 50), 0, 0}, 2));
      if (far.size() > 40) {
        world.RemoveBody(far.front());
        far.erase(far.begin());
      }
    }
  });
  std::atomic<int> mismatches{0};
  std::vector<std::thread> casters;
  for (int t = 0; t < 14; ++t) {
    casters.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = static_cast<std::size_t>(t); i < origins.size(); i += 14) {
          if (!SameHit(world.CastRay(origins[i], direction, kAnyBody), serial[i])) mismatches.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& caster : casters) caster.join();
  stop.store(true);
  changer.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(World, RaysMatchTheLibrarysOwnWorldRay) {
  World world(WorldSettings{});
  Scene scene(world, false);
  for (int i = 0; i < 30; ++i) world.Step();
  btCollisionWorld& plain = world.impl().world;
  int compared = 0;
  for (const auto& origin : Scene::Origins()) {
    const btVector3 from(origin[0], origin[1], origin[2]);
    const btVector3 to = from + btVector3(0.3, -60, 0.2);
    btCollisionWorld::ClosestRayResultCallback theirs(from, to);
    plain.rayTest(from, to, theirs);
    const auto ours = world.CastRay(origin, {0.3f, -60.0f, 0.2f}, kAnyBody);
    ++compared;
    ASSERT_EQ(ours.has_value(), theirs.hasHit());
    if (!ours) continue;
    EXPECT_EQ(static_cast<BodyId>(ours->body), static_cast<BodyId>(theirs.m_collisionObject->getUserIndex2()));
    EXPECT_NEAR(ours->fraction, theirs.m_closestHitFraction, 1e-6);
  }
  EXPECT_EQ(compared, 1600);
}

std::uint64_t RunAndHash(jobs::Scheduler* scheduler, std::vector<BodyId>& ids) {
  WorldSettings settings;
  settings.jobs = scheduler;
  World world(settings);
  std::vector<float> heights = Heights(33);
  for (int k = 0; k < 4; ++k) {
    ids.push_back(world.AddBody(Field(heights, 33, {1, 1, 1}),
                                {double(k % 2) * 32 - 32, -2, double(k / 2) * 32 - 32}, 0, {0, 0, 0, 1}));
  }
  for (int i = 0; i < 300; ++i) {
    ids.push_back(AddCube(world, {double(i % 15) * 2.1 - 16, 4.0 + double(i / 15) * 1.2, double(i % 11) * 2.3 - 12},
                          2, 0.4f + 0.1f * float(i % 4)));
  }
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  std::vector<BodyState> states(ids.size());
  for (int step = 0; step < 600; ++step) {
    world.Step();
    if (step == 200) world.RemoveBody(ids[10]);
    if (step == 201) ids.push_back(AddCube(world, {0, 8, 0}, 2));
    world.ReadBodies(ids.data(), ids.size(), states.data(), states.size());
    for (const BodyState& s : states) {
      XXH3_64bits_update(state, s.position.data(), sizeof(s.position));
      XXH3_64bits_update(state, s.rotation.data(), sizeof(s.rotation));
      XXH3_64bits_update(state, s.linear_velocity.data(), sizeof(s.linear_velocity));
      XXH3_64bits_update(state, s.angular_velocity.data(), sizeof(s.angular_velocity));
    }
    states.resize(ids.size());
  }
  const std::uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

TEST(World, StepsAreTheSameOnEveryPoolAndEveryRun) {
  TestPool one(1);
  TestPool fourteen(14);
  std::vector<BodyId> reference_ids;
  const std::uint64_t reference = RunAndHash(one.scheduler(), reference_ids);
  for (jobs::Scheduler* scheduler : {one.scheduler(), fourteen.scheduler(), fourteen.scheduler()}) {
    std::vector<BodyId> ids;
    EXPECT_EQ(RunAndHash(scheduler, ids), reference);
    EXPECT_EQ(ids, reference_ids);
  }
}

}  // namespace
}  // namespace kemlin::physics
