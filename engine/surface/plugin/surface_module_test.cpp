// The surface module in a world: its records, the per-tick apply with its statistics, the
// settings observer, and the same ground whatever the worker count.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/surface/internal/state.h"
#include "engine/jobs/plugin/jobs_module.h"
#include "engine/surface/api/surface.h"
#include "engine/surface/internal/map.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::surface {
namespace {

SurfaceMap& Service(const kecs::world& world) { return *world.get<SurfaceService>()->map; }
detail::Map& TheMap(const kecs::world& world) { return *world.get<detail::MapHandle>()->map; }

SurfaceSplat Mark(double x, double z, int layer, SplatOp op, float amount) {
  SurfaceSplat s;
  s.x = x;
  s.z = z;
  s.radius_m = 1.5f;
  s.hardness = 0.3f;
  s.ops[static_cast<std::size_t>(layer)] = static_cast<std::uint8_t>(op);
  s.amounts[static_cast<std::size_t>(layer)] = amount;
  return s;
}

TEST(SurfaceModule, SetsUpItsRecordsAndService) {
  kecs::world world;
  world.import<SurfaceModule>();
  ASSERT_NE(world.get<SurfaceService>(), nullptr);
  ASSERT_NE(world.get<SurfaceService>()->map, nullptr);
  EXPECT_EQ(world.get<SurfaceService>()->map, &TheMap(world));
  EXPECT_EQ(world.get<SurfaceSettings>()->max_splats_per_tick, 256u);
  EXPECT_FLOAT_EQ(world.get<SurfaceRates>()->wet_per_s, 1.f / 600);
  EXPECT_FLOAT_EQ(world.get<SurfaceRates>()->coat_cover_mm, 0.3f);
  EXPECT_EQ(world.lookup("::kemlin::surface::SurfaceModule::SurfaceService").id(), world.id<SurfaceService>());
  for (kecs::entity_t shared : {world.id<SurfaceSettings>(), world.id<SurfaceRates>()}) {
    EXPECT_TRUE(ecs::TraitsOf(world, shared).persistent);
    EXPECT_EQ(ecs::TraitsOf(world, shared).scope, ecs::kScopeEveryone);
  }
  for (kecs::entity_t derived : {world.id<SurfaceStats>(), world.id<SurfaceService>(), world.id<detail::MapHandle>()}) {
    EXPECT_TRUE(ecs::TraitsOf(world, derived).derived);
    EXPECT_FALSE(ecs::TraitsOf(world, derived).persistent);
  }
}

TEST(SurfaceModule, KeepsSettingsAndRatesAlreadyInTheWorld) {
  kecs::world world;
  ecs::RegisterTraits(world);
  ecs::Register<SurfaceRates>(world);
  SurfaceRates mine{};
  mine.trampled_per_s = 0.5f;
  world.set(mine);
  world.import<SurfaceModule>();
  EXPECT_EQ(world.get<SurfaceRates>()->trampled_per_s, 0.5f);
  EXPECT_EQ(world.get<SurfaceRates>()->wet_per_s, 0.f);
}

TEST(SurfaceModule, AppliesQueuedMarksOncePerTickWithinTheBudget) {
  kecs::world world;
  world.import<SurfaceModule>();
  for (int i = 0; i < 300; ++i) Service(world).Splat(Mark(i * 4.0, 0, detail::kWet, SplatOp::Raise, 1));
  EXPECT_EQ(Service(world).Deposit({1, 1, 2, 0, 40}), 40);
  EXPECT_EQ(Service(world).Sample(0, 0).wet, 0.f) << "nothing lands before the tick";
  world.progress(1.0f / 64);
  const SurfaceStats* stats = world.get<SurfaceStats>();
  EXPECT_EQ(stats->splats_applied, 256u);
  EXPECT_EQ(stats->splats_deferred, 44u);
  EXPECT_EQ(stats->deposits_applied, 1u);
  EXPECT_GT(stats->tiles, 0u);
  EXPECT_EQ(stats->revision, TheMap(world).revision());
  EXPECT_FLOAT_EQ(Service(world).Sample(0, 0).wet, 1.f);
  EXPECT_GT(Service(world).Sample(1, 1).soak, 0.f);
  world.progress(1.0f / 64);
  EXPECT_EQ(world.get<SurfaceStats>()->splats_applied, 44u);
  EXPECT_EQ(TheMap(world).tick(), 2u);
}

TEST(SurfaceModule, ATexelSizeChangeEmptiesTheMap) {
  kecs::world world;
  world.import<SurfaceModule>();
  Service(world).Splat(Mark(0, 0, detail::kBurnt, SplatOp::Add, 1));
  world.progress(1.0f / 64);
  const std::uint64_t revision = TheMap(world).revision();
  SurfaceSettings settings = *world.get<SurfaceSettings>();
  settings.texel_m = -1;  // stands for 0.5: nothing changes
  world.set(settings);
  EXPECT_EQ(TheMap(world).revision(), revision);
  settings.texel_m = 0.25f;
  settings.max_splats_per_tick = 7;
  world.set(settings);
  EXPECT_EQ(TheMap(world).revision(), revision + 1);
  EXPECT_TRUE(TheMap(world).revisions().empty());
  EXPECT_EQ(TheMap(world).settings().max_splats_per_tick, 7u);
  EXPECT_EQ(TheMap(world).texel_m(), 0.25f);
}

std::vector<serialize::StateChunk> SkinBlock(const kecs::world& world) {
  std::vector<serialize::StateChunk> chunks;
  for (const auto& listed : serialize::ListStateStores(world, serialize::kSelectAll)) {
    if (listed.store.name == kSkinBlock) listed.store.save(world, chunks);
  }
  return chunks;
}

// Four systems mark the ground from whatever workers the tick graph gives them.
std::vector<serialize::StateChunk> RunMarked(std::int32_t threads) {
  auto world = std::make_unique<kecs::world>();
  if (threads > 0) {
    world->set(jobs::PoolSettings{threads, nullptr, false});
    world->import<jobs::JobsModule>();
  }
  world->import<SurfaceModule>();
  for (int part = 0; part < 4; ++part) {
    const kecs::entity marker =
        ecs::SystemKind<ecs::phase::Sim>(world->system(("GroundMarker" + std::to_string(part)).c_str()))
            .run([part](kecs::iter& it) {
              while (it.next()) {
              }
              SurfaceMap& map = Service(it.world());
              const std::uint64_t tick = TheMap(it.world()).tick();
              for (int i = 0; i < 90; ++i) {
                const double x = (part * 90 + i) * 0.7 + static_cast<double>(tick % 13);
                map.Splat(Mark(x, (i % 9) * 1.1, part, part == 1 ? SplatOp::Add : SplatOp::Raise, 0.4f + 0.1f * part));
                if (i % 30 == 0) map.Deposit({x, -3.0, 1.0f, static_cast<std::uint16_t>(part), 3 + i});
              }
            });
    ecs::SystemReads<SurfaceService>(marker);
  }
  jobs::TickGraph::Settings settings;
  auto graph = threads > 0 ? std::make_unique<jobs::TickGraph>(*world, settings) : nullptr;
  for (int tick = 0; tick < 40; ++tick) {
    if (graph) {
      graph->Run(1.0f / 64);
    } else {
      world->progress(1.0f / 64);
    }
  }
  graph.reset();
  return SkinBlock(*world);
}

TEST(SurfaceModule, TheGroundIsTheSameOnAnyWorkerCount) {
  const auto one = RunMarked(1);
  EXPECT_GT(one.size(), 4u);
  EXPECT_EQ(one.back().key, kHeaderKey);
  EXPECT_EQ(RunMarked(16), one);
  EXPECT_EQ(RunMarked(0), one);
}

TEST(SurfaceModule, TheGroundTravelsInASnapshot) {
  kecs::world world;
  world.import<SurfaceModule>();
  Service(world).Splat(Mark(3, 4, detail::kTrampled, SplatOp::Raise, 1));
  Service(world).Deposit({3, 4, 2, 0, 90});
  for (int i = 0; i < 5; ++i) world.progress(1.0f / 64);
  const serialize::Snapshot snapshot = serialize::SaveSnapshot(world, serialize::kSelectAll);

  kecs::world next;
  next.import<SurfaceModule>();
  const serialize::RestoreCounts counts = serialize::RestoreSnapshot(next, snapshot, serialize::kSelectAll);
  EXPECT_GE(counts.blocks, 1u);
  EXPECT_EQ(SkinBlock(next), SkinBlock(world));
  EXPECT_EQ(TheMap(next).tick(), 5u);
  // The fading rates reach a map at its next tick.
  world.progress(1.0f / 64);
  next.progress(1.0f / 64);
  EXPECT_FLOAT_EQ(Service(next).Sample(3, 4).trampled, Service(world).Sample(3, 4).trampled);
  EXPECT_LT(Service(next).Sample(3, 4).trampled, 1.f);
  EXPECT_EQ(SkinBlock(next), SkinBlock(world));

  // Another texel size: the block is refused and the ground stays as it was.
  kecs::world fine;
  fine.import<SurfaceModule>();
  SurfaceSettings settings = *fine.get<SurfaceSettings>();
  settings.texel_m = 0.25f;
  fine.set(settings);
  Service(fine).Splat(Mark(0, 0, detail::kWet, SplatOp::Raise, 1));
  fine.progress(1.0f / 64);
  const std::vector<serialize::StateChunk> before = SkinBlock(fine);
  for (const auto& listed : serialize::ListStateStores(fine, serialize::kSelectAll)) {
    if (listed.store.name == kSkinBlock) {
      EXPECT_FALSE(listed.store.restore(fine, SkinBlock(world)));
    }
  }
  EXPECT_EQ(SkinBlock(fine), before);
}

}  // namespace
}  // namespace kemlin::surface
