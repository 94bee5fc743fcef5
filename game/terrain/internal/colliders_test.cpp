#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "engine/physics/api/physics.h"
#include "game/streaming/api/cook_batch.h"
#include "game/terrain/api/clipmap.h"
#include "game/terrain/api/terrain.h"
#include "game/terrain/internal/cooked_shapes.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain {
namespace {

using internal::CookedCollider;
using internal::CookedShapes;

// Heights that differ at every sample: 5 m plus 1 cm per column and 3 cm per row.
std::unique_ptr<worldgen::TerrainChunkData> MakeChunk(std::int32_t cx, std::int32_t cz, std::uint64_t hash = 77) {
  auto chunk = std::make_unique<worldgen::TerrainChunkData>();
  chunk->key = worldgen::ChunkKey(cx, cz);
  for (std::int32_t i = 0; i < worldgen::kChunkSampleCount; ++i) chunk->heights[i] = 500 + i % 65 + 3 * (i / 65);
  chunk->hash = hash;
  return chunk;
}

float SampleHeight(std::int32_t column, std::int32_t row) { return (500 + column + 3 * row) * 0.01f; }

// A world with the terrain installed over a physics world of the test's own, committing
// chunks the way the streamer does.
class Colliders : public ::testing::Test {
 protected:
  Colliders() : physics_(std::make_unique<physics::World>(physics::WorldSettings{})) {
    ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<physics::Service>(world_)));
    world_.set(physics::Service{physics_.get()});
  }

  void InstallTerrain() { Install(world_, *physics_, nullptr); }

  // Creates the chunk entity, runs the terrain's cook action (when `cook`), stores the
  // chunk and sets TerrainChunk.
  kecs::entity Commit(const worldgen::TerrainChunkData& chunk, bool cook = true) {
    kecs::entity e = world_.entity();
    if (cook) {
      const streaming::CommitAction action = world_.get<streaming::ChunkCooks>()->steps.at("terrain.collider")(chunk);
      action(e);
    }
    Store(e, chunk);
    return e;
  }
  void Store(kecs::entity e, const worldgen::TerrainChunkData& chunk) {
    if (!world_.has<worldgen::TerrainChunks>()) world_.set(worldgen::TerrainChunks{});
    e.set(world_.get_mut<worldgen::TerrainChunks>()->Store({}, chunk));
  }

  std::optional<physics::RayHit> RayDown(double x, double z) const {
    return physics_->CastRay({x, 100.0, z}, {0.0f, -200.0f, 0.0f}, physics::IgnoreSingleBodyFilter(physics::kNoBody));
  }
  physics::BodyId BodyOf(kecs::entity e) const {
    const ChunkCollider* c = e.get<ChunkCollider>();
    return c != nullptr ? c->body : physics::kNoBody - 1;
  }

  std::unique_ptr<physics::World> physics_;
  kecs::world world_;
};

TEST_F(Colliders, ACommittedChunkGetsItsBodyFromTheParkedShape) {
  InstallTerrain();
  const auto chunk = MakeChunk(2, 3);
  kecs::entity e = world_.entity();
  world_.get<streaming::ChunkCooks>()->steps.at("terrain.collider")(*chunk)(e);
  const CookedCollider parked = *e.get<CookedCollider>();
  EXPECT_EQ(parked.hash, 77u);
  Store(e, *chunk);
  EXPECT_FALSE(e.has<CookedCollider>());
  const CookedShapes& shapes = *world_.get<CookedShapes>();
  EXPECT_EQ(shapes.generations[parked.slot], parked.generation + 1);
  EXPECT_EQ(shapes.free.back(), parked.slot);
  EXPECT_FALSE(shapes.shapes[parked.slot]);
  ASSERT_NE(BodyOf(e), physics::kNoBody);
  EXPECT_EQ(physics_->body_count(), 1u);
  physics::BodyState state;
  const physics::BodyId body = BodyOf(e);
  physics_->ReadBodies(&body, 1, &state, 1);
  EXPECT_EQ(state.position, (std::array<double, 3>{128.0, 0.0, 192.0}));
  // A ray down at sample (column 10, row 20) meets that sample's height.
  const auto hit = RayDown(128.0 + 10, 192.0 + 20);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->body, static_cast<std::int32_t>(body));
  EXPECT_NEAR(hit->point[1], SampleHeight(10, 20), 1e-4);
}

TEST_F(Colliders, PlacementFollowsTheChunkCoordinatesAlsoBelowZero) {
  InstallTerrain();
  struct Case {
    std::int32_t cx, cz;
    std::array<double, 3> origin;
  };
  const Case cases[] = {{-1, -2, {-64.0, 0.0, -128.0}}, {0, 0, {0.0, 0.0, 0.0}}, {5, -1, {320.0, 0.0, -64.0}}};
  for (const Case& c : cases) {
    const auto chunk = MakeChunk(c.cx, c.cz);
    EXPECT_EQ(ChunkOrigin(chunk->key), c.origin);
    const kecs::entity e = Commit(*chunk);
    const physics::BodyId body = BodyOf(e);
    ASSERT_NE(body, physics::kNoBody);
    physics::BodyState state;
    physics_->ReadBodies(&body, 1, &state, 1);
    EXPECT_EQ(state.position, c.origin) << c.cx << ", " << c.cz;
    const auto hit = RayDown(c.origin[0] + 63, c.origin[2] + 1);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->body, static_cast<std::int32_t>(body));
    EXPECT_NEAR(hit->point[1], SampleHeight(63, 1), 1e-4);
  }
}

TEST_F(Colliders, HolesOnTheEntityBeforeTheChunkArrivesAreBuiltIn) {
  InstallTerrain();
  const auto chunk = MakeChunk(0, 0);
  kecs::entity e = world_.entity();
  world_.get<streaming::ChunkCooks>()->steps.at("terrain.collider")(*chunk)(e);
  HoleMask mask{};
  mask[(20 * 65 + 10) / 64] |= std::uint64_t{1} << ((20 * 65 + 10) % 64);
  SetChunkHoleMask(e, mask);  // no TerrainChunk yet: nothing is built
  EXPECT_FALSE(e.has<ChunkCollider>());
  EXPECT_EQ(physics_->body_count(), 0u);
  Store(e, *chunk);
  EXPECT_FALSE(e.has<CookedCollider>());  // the parked shape is discarded
  EXPECT_EQ(world_.get<CookedShapes>()->free.size(), 1u);
  ASSERT_NE(BodyOf(e), physics::kNoBody);
  EXPECT_FALSE(RayDown(10, 20).has_value());
  EXPECT_TRUE(RayDown(12, 20).has_value());
}

TEST_F(Colliders, ChangedHeightsAfterCookingAreBuiltFromTheStoredChunk) {
  InstallTerrain();
  const auto cooked = MakeChunk(0, 0, 1);
  auto changed = MakeChunk(0, 0, 2);
  changed->heights[20 * 65 + 10] = 4000;
  kecs::entity e = world_.entity();
  world_.get<streaming::ChunkCooks>()->steps.at("terrain.collider")(*cooked)(e);
  Store(e, *changed);
  const auto hit = RayDown(10, 20);
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(hit->point[1], 40.0, 1e-4);
}

TEST_F(Colliders, AnEmptyParkedShapeGivesNoBody) {
  InstallTerrain();
  const auto chunk = MakeChunk(0, 0);
  kecs::entity e = world_.entity();
  e.set(world_.get_mut<CookedShapes>()->Store(chunk->hash, physics::Shape{}));
  Store(e, *chunk);
  EXPECT_EQ(BodyOf(e), physics::kNoBody);
  EXPECT_EQ(physics_->body_count(), 0u);
  // Unloading a chunk without a body removes nothing.
  const physics::BodyId other = BodyOf(Commit(*MakeChunk(1, 0)));
  ASSERT_NE(other, physics::kNoBody);
  e.destruct();
  EXPECT_EQ(physics_->body_count(), 1u);
  EXPECT_TRUE(RayDown(70, 5).has_value());
}

TEST_F(Colliders, TheCookActionTwiceOnOneEntityReusesItsSlot) {
  InstallTerrain();
  const auto chunk = MakeChunk(0, 0);
  kecs::entity e = world_.entity();
  const streaming::CookStep& step = world_.get<streaming::ChunkCooks>()->steps.at("terrain.collider");
  step(*chunk)(e);
  const CookedCollider first = *e.get<CookedCollider>();
  step(*chunk)(e);
  const CookedCollider second = *e.get<CookedCollider>();
  EXPECT_EQ(second.slot, first.slot);
  EXPECT_EQ(second.generation, first.generation + 1);
  EXPECT_EQ(world_.get<CookedShapes>()->Resolve(first), nullptr);
  EXPECT_NE(world_.get<CookedShapes>()->Resolve(second), nullptr);
  // Deleting the entity before its chunk arrived releases the parked slot.
  e.destruct();
  EXPECT_EQ(world_.get<CookedShapes>()->generations[second.slot], second.generation + 1);
}

TEST_F(Colliders, MaskBitsCutTheirSamplesAndRaysTwoMetresAwayStillHit) {
  InstallTerrain();
  const kecs::entity e = Commit(*MakeChunk(0, 0));
  struct Case {
    std::uint32_t bit;
    double x, z;  // the sample's place
  };
  // Samples on the chunk's edges are probed from inside (the field ends there).
  const Case cases[] = {{0, 0.0, 0.0}, {64, 64.0, 0.0}, {65, 0.0, 1.0}, {4224, 64.0, 64.0}, {1310, 10.0, 20.0}};
  for (const Case& c : cases) {
    HoleMask mask{};
    mask[c.bit / 64] |= std::uint64_t{1} << (c.bit % 64);
    const physics::BodyId before = BodyOf(e);
    SetChunkHoleMask(e, mask);
    EXPECT_NE(BodyOf(e), before);
    EXPECT_EQ(physics_->body_count(), 1u);
    const double ix = std::clamp(c.x, 0.25, 63.75), iz = std::clamp(c.z, 0.25, 63.75);
    EXPECT_FALSE(RayDown(ix, iz).has_value()) << c.bit;
    const double away_x = c.x < 32 ? c.x + 2 : c.x - 2;
    const double away_z = c.z < 32 ? c.z + 2 : c.z - 2;
    const auto hit = RayDown(away_x, away_z);
    ASSERT_TRUE(hit.has_value()) << c.bit;
    EXPECT_NEAR(hit->point[1], SampleHeight(static_cast<int>(away_x), static_cast<int>(away_z)), 1e-4);
  }
  // Bits 4225 to 4287 cut nothing: every sample's ray hits.
  HoleMask high{};
  high[66] = ~std::uint64_t{1};
  SetChunkHoleMask(e, high);
  for (int row = 0; row <= 64; row += 8) {
    for (int column = 0; column <= 64; column += 8) {
      const auto hit = RayDown(std::clamp(column, 0, 64), std::clamp(row, 0, 64));
      ASSERT_TRUE(hit.has_value()) << column << ", " << row;
      EXPECT_NEAR(hit->point[1], SampleHeight(column, row), 1e-4);
    }
  }
}

TEST_F(Colliders, StaleHoleHandlesGetANewSlotAndRemovedHolesStayUntilTheNextBuild) {
  InstallTerrain();
  kecs::entity a = Commit(*MakeChunk(0, 0));
  kecs::entity b = Commit(*MakeChunk(1, 0));
  HoleMask mask{};
  mask[(20 * 65 + 10) / 64] |= std::uint64_t{1} << ((20 * 65 + 10) % 64);
  SetChunkHoleMask(a, mask);
  const ChunkHoles first = *a.get<ChunkHoles>();
  // Same handle on a second write.
  SetChunkHoleMask(a, mask);
  EXPECT_EQ(a.get<ChunkHoles>()->slot, first.slot);
  EXPECT_EQ(a.get<ChunkHoles>()->generation, first.generation);
  // Removing the holes keeps the body with its holes.
  const physics::BodyId body = BodyOf(a);
  a.remove<ChunkHoles>();
  EXPECT_EQ(BodyOf(a), body);
  EXPECT_FALSE(RayDown(10, 20).has_value());
  EXPECT_EQ(world_.get<HoleMasks>()->generations[first.slot], first.generation + 1);
  // b takes the freed slot; a's old handle put back is stale and gets a new slot.
  SetChunkHoleMask(b, mask);
  EXPECT_EQ(b.get<ChunkHoles>()->slot, first.slot);
  a.set(first);  // stale: built as a chunk without holes
  EXPECT_TRUE(RayDown(10, 20).has_value());
  SetChunkHoleMask(a, mask);
  EXPECT_NE(a.get<ChunkHoles>()->slot, first.slot);
  EXPECT_FALSE(RayDown(10, 20).has_value());
  EXPECT_FALSE(RayDown(64 + 10, 20).has_value());
  EXPECT_EQ(physics_->body_count(), 2u);
}

TEST_F(Colliders, UnloadingRemovesEveryBodyAndFreesTheSlots) {
  InstallTerrain();
  std::vector<kecs::entity> chunks;
  for (int i = 0; i < 4; ++i) chunks.push_back(Commit(*MakeChunk(i, -i)));
  HoleMask mask{};
  mask[0] = 1;
  SetChunkHoleMask(chunks[1], mask);
  EXPECT_EQ(physics_->body_count(), 4u);
  for (kecs::entity e : chunks) e.destruct();
  EXPECT_EQ(physics_->body_count(), 0u);
  EXPECT_EQ(world_.get<HoleMasks>()->free.size(), 1u);
  EXPECT_EQ(world_.get<CookedShapes>()->free.size(), world_.get<CookedShapes>()->shapes.size());
}

TEST_F(Colliders, InstallKeepsMasksAndReplacesAnOlderColliderStep) {
  HoleMasks masks;
  masks.Add(HoleMask{});
  world_.set(std::move(masks));
  streaming::ChunkCooks cooks;
  int older_calls = 0;
  cooks.steps["terrain.collider"] = [&older_calls](const worldgen::TerrainChunkData&) -> streaming::CommitAction {
    ++older_calls;
    return {};
  };
  cooks.steps["other.step"] = [](const worldgen::TerrainChunkData&) -> streaming::CommitAction { return {}; };
  world_.set(std::move(cooks));
  InstallTerrain();
  EXPECT_EQ(world_.get<HoleMasks>()->masks.size(), 1u);
  const auto& steps = world_.get<streaming::ChunkCooks>()->steps;
  EXPECT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps.count("terrain.collider"), 1u);
  kecs::entity e = world_.entity();
  steps.at("terrain.collider")(*MakeChunk(0, 0))(e);
  EXPECT_EQ(older_calls, 0);
  EXPECT_TRUE(e.has<CookedCollider>());
}

TEST_F(Colliders, ChunksLoadedBeforeTheInstallGetBodiesWithTheirHoles) {
  // The chunk types as the streamer would have registered them.
  const kecs::entity plain = world_.entity();
  Store(plain, *MakeChunk(0, 0));
  InstallTerrain();
  EXPECT_NE(BodyOf(plain), physics::kNoBody);
  EXPECT_TRUE(RayDown(10, 20).has_value());
  EXPECT_EQ(physics_->body_count(), 1u);
}

TEST_F(Colliders, ObserversStopUsingThePhysicsWorldOnceItsServiceGoes) {
  InstallTerrain();
  std::vector<kecs::entity> chunks;
  for (int i = 0; i < 3; ++i) chunks.push_back(Commit(*MakeChunk(i, 0)));
  ASSERT_EQ(physics_->body_count(), 3u);
  // Torn down the way the host does: the service first, then the world that owned it.
  world_.remove<physics::Service>();
  physics_.reset();
  chunks[0].destruct();
  const kecs::entity late = Commit(*MakeChunk(5, 5));
  EXPECT_EQ(BodyOf(late), physics::kNoBody);
  // The rest go with the ECS world at the end of the test, touching no freed memory.
}

// The observers keep a published clipmap's pages in step with the chunks: loads and cuts
// make the chunk resident (holes included), unloads free its page table entry.
TEST_F(Colliders, TheObserversFeedThePublishedClipmap) {
  auto owned = std::make_shared<Clipmap>(std::span<const std::int32_t>{}, -20.0f, 35.875f);
  Install(world_, *physics_, owned.get());
  world_.set(ClipmapRef{owned});  // owned by the world from here on
  Clipmap& clipmap = *owned;
  const auto chunk = MakeChunk(-1, -2);
  kecs::entity e = Commit(*chunk);
  const std::uint32_t entry = 62 * 64 + 63;
  EXPECT_EQ(PageTableIndex(-1, -2), entry);
  EXPECT_EQ(clipmap.PageTable()[entry], (PageEntry{-1, -2, 0, 0}));
  EXPECT_EQ(clipmap.PagesInUse(), 1u);

  HoleMask mask{};
  mask[0] = 1;
  SetChunkHoleMask(e, mask);  // the cut re-sends the chunk with its hole
  ClipmapFrame frame = clipmap.Update(0, 0, 0);
  ASSERT_EQ(frame.page_upload_count, 2u);
  EXPECT_EQ(frame.page_uploads[0].heights[0], chunk->heights[0]);
  EXPECT_EQ(frame.page_uploads[1].heights[0], kHoleHeight);
  EXPECT_EQ(frame.page_uploads[1].heights[1], chunk->heights[1]);
  EXPECT_EQ(frame.page_uploads[1].page, 0);

  e.destruct();
  EXPECT_EQ(clipmap.PageTable()[entry], (PageEntry{0, 0, -1, 0}));
  EXPECT_EQ(clipmap.PagesInUse(), 0u);
  frame = clipmap.Update(0, 0, 0);
  EXPECT_EQ(frame.page_table_changed, 1);
}

}  // namespace
}  // namespace kemlin::terrain
