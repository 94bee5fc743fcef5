// The relevance module in a world: what the first tick publishes, tuning files applied
// and refused, the components' initial values, and levels, changes and prices that do not
// depend on creation order, worker count or the tick graph's order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/datareload/tests/apply.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/plugin/jobs_module.h"
#include "engine/relevance/api/relevance.h"
#include "engine/relevance/internal/levels.h"
#include "engine/relevance/internal/tuning_data_file.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::relevance {
namespace {

constexpr const char* kTuningJson = "engine/relevance/internal/tuning.json";

std::string Apply(std::span<const std::uint8_t> bytes) { return datareload::test::ApplyDataFile(kTuningJson, bytes); }

void RestoreBuiltIn() { datareload::test::RestoreBuiltInDataFile(kTuningJson); }

std::vector<std::uint8_t> Tuning(const std::function<void(::flatbuffers::FlatBufferBuilder&,
                                                          config::RelevanceTuningBuilder&)>& fill,
                                 const std::vector<std::uint32_t>* lanes = nullptr,
                                 const std::vector<float>* benefits = nullptr) {
  ::flatbuffers::FlatBufferBuilder builder;
  ::flatbuffers::Offset<::flatbuffers::Vector<std::uint32_t>> lane_offset;
  ::flatbuffers::Offset<::flatbuffers::Vector<float>> benefit_offset;
  if (lanes != nullptr) lane_offset = builder.CreateVector(*lanes);
  if (benefits != nullptr) benefit_offset = builder.CreateVector(*benefits);
  config::RelevanceTuningBuilder table(builder);
  if (lanes != nullptr) table.add_lane_budget(lane_offset);
  if (benefits != nullptr) table.add_level_benefit(benefit_offset);
  fill(builder, table);
  builder.Finish(table.Finish());
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

struct World {
  kecs::world world;
  World() { world.import<Relevance>(); }
  kecs::entity Thing(double x, std::uint64_t id) const {
    return world.entity().set(ecs::Position{x, 0, 0}).set(ecs::AssignedStableId(id)).add<Relevant>();
  }
  std::uint8_t LevelOf(kecs::entity e) const { return e.get<Level>()->value; }
};

class RelevanceModule : public ::testing::Test {
 protected:
  void SetUp() override { RestoreBuiltIn(); }
  void TearDown() override { RestoreBuiltIn(); }
};

TEST_F(RelevanceModule, SharedMotionComponentsKeepTheirNamesWhenItComesFirst) {
  World w;
  for (const char* path : {"::kemlin::ecs::Position", "::kemlin::ecs::Velocity"}) {
    SCOPED_TRACE(path);
    const kecs::result<kecs::entity> found = w.world.try_lookup(path);
    ASSERT_TRUE(found.ok());
  }
  EXPECT_FALSE(w.world.try_lookup("::kemlin::relevance::Relevance::Position").ok());
}

TEST_F(RelevanceModule, FirstTickPublishesTheBuiltInTuning) {
  World w;
  const Rings& before = *w.world.get<Rings>();
  EXPECT_EQ(before.count, 0);
  EXPECT_EQ(before.ring[2].cap, 4294967295u);
  EXPECT_EQ(before.ring[2].every, 1u);

  Tick(w.world);
  const Rings& rings = *w.world.get<Rings>();
  EXPECT_EQ(rings.count, 3);
  const Ring expected[4] = {{40, 0.1f, 64, 1}, {120, 0.1f, 1024, 4}, {600, 0.1f, 8192, 16}, {4000, 0.1f, 1000000, 64}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rings.ring[k].reach_m, expected[k].reach_m) << k;
    EXPECT_EQ(rings.ring[k].hysteresis, expected[k].hysteresis) << k;
    EXPECT_EQ(rings.ring[k].cap, expected[k].cap) << k;
    EXPECT_EQ(rings.ring[k].every, expected[k].every) << k;
  }
  const Budgets& budgets = *w.world.get<Budgets>();
  for (std::uint32_t budget : budgets.lane_budget) EXPECT_EQ(budget, 0u);
  const double benefits[5] = {1000, 250, 50, 10, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(budgets.level_benefit[i], benefits[i]);
  EXPECT_EQ(budgets.price_stickiness, static_cast<double>(0.1f));
  EXPECT_EQ(w.world.get<ViewerSpots>()->vertical_weight, 1.0f);
  // The service readers look for.
  EXPECT_NE(w.world.lookup("::kemlin::relevance::Relevance::Rings"), 0u);
}

TEST_F(RelevanceModule, TuningFilesReachTheSingletonsOnTheNextTick) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint8_t count;
    double benefits[5];
    std::uint32_t lane7;
    std::uint32_t every2;
    float vertical_weight;
  };
  const std::vector<std::uint32_t> ten_lanes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<float> two{500, 100};
  const std::vector<float> none{};
  const Case cases[] = {
      {"rings 0", Tuning([](auto&, auto& t) { t.add_rings(0); }), 0, {1000, 250, 50, 10, 0}, 0, 16, 1},
      {"rings 7", Tuning([](auto&, auto& t) { t.add_rings(7); }), 4, {1000, 250, 50, 10, 0}, 0, 16, 1},
      {"benefits [500, 100]", Tuning([](auto&, auto&) {}, nullptr, &two), 3, {500, 100, 100, 100, 100}, 0, 16, 1},
      {"empty benefits", Tuning([](auto&, auto&) {}, nullptr, &none), 3, {1000, 250, 50, 10, 0}, 0, 16, 1},
      {"ten lane budgets", Tuning([](auto&, auto&) {}, &ten_lanes), 3, {1000, 250, 50, 10, 0}, 8, 16, 1},
      {"every 0 is published as 1", Tuning([](auto&, auto& t) { t.add_ring2_every(0); }), 3, {1000, 250, 50, 10, 0}, 0, 1, 1},
      {"vertical weight 0.25", Tuning([](auto&, auto& t) { t.add_vertical_weight(0.25f); }), 3, {1000, 250, 50, 10, 0}, 0, 16, 0.25f},
      {"empty table", Tuning([](auto&, auto&) {}), 3, {1000, 250, 50, 10, 0}, 0, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    Tick(w.world);
    ASSERT_EQ(Apply(c.bytes), "");
    Tick(w.world);
    const Rings& rings = *w.world.get<Rings>();
    const Budgets& budgets = *w.world.get<Budgets>();
    EXPECT_EQ(rings.count, c.count);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(budgets.level_benefit[i], c.benefits[i]) << i;
    EXPECT_EQ(budgets.lane_budget[0], c.lane7 == 0 ? 0u : 1u);
    EXPECT_EQ(budgets.lane_budget[7], c.lane7);
    EXPECT_EQ(rings.ring[2].every, c.every2);
    EXPECT_EQ(rings.ring[1].every, 4u);
    EXPECT_EQ(w.world.get<ViewerSpots>()->vertical_weight, c.vertical_weight);
  }
}

TEST_F(RelevanceModule, RingsZeroPutsEveryUnpinnedThingAtLevelZero) {
  World w;
  w.world.entity().set(ecs::Position{}).add<Viewer>();
  const kecs::entity far = w.Thing(5000, 1);
  kecs::entity pinned = w.Thing(0, 2);
  pinned.set(Relevant{2});
  ASSERT_EQ(Apply(Tuning([](auto&, auto& t) { t.add_rings(0); })), "");
  Tick(w.world);
  EXPECT_EQ(w.LevelOf(far), 0);
  EXPECT_EQ(w.LevelOf(pinned), 2);
}

TEST_F(RelevanceModule, RefusedFilesKeepThePreviousTuning) {
  World w;
  ASSERT_EQ(Apply(Tuning([](auto&, auto& t) { t.add_rings(7); })), "");
  Tick(w.world);
  ASSERT_EQ(w.world.get<Rings>()->count, 4);

  const std::vector<std::uint8_t> valid = Tuning([](auto&, auto& t) { t.add_rings(1); });
  std::vector<std::uint8_t> root_zero = valid;
  std::memset(root_zero.data(), 0, 4);
  // Eleven bytes that would read as an empty table (root offset 4, a table whose vtable
  // is the root offset itself) but for the 12-byte floor.
  const std::vector<std::uint8_t> eleven{4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"no bytes", {}, "empty file"},
      {"eleven bytes", eleven, "not a valid buffer of the schema"},
      {"root offset 0", root_zero, "not a valid buffer of the schema"},
      {"root offset past the end", {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a valid buffer of the schema"},
      {"truncated", {valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() - 4)},
       "not a valid buffer of the schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Apply(c.bytes), c.reason);
    Tick(w.world);
    EXPECT_EQ(w.world.get<Rings>()->count, 4);
  }
  // The same bytes with a twelfth: an empty table, every schema default.
  std::vector<std::uint8_t> twelve = eleven;
  twelve.push_back(0);
  EXPECT_EQ(Apply(twelve), "");
  Tick(w.world);
  EXPECT_EQ(w.world.get<Rings>()->count, 3);
  EXPECT_EQ(w.world.get<Budgets>()->level_benefit[0], 1000);
}

TEST_F(RelevanceModule, ComponentsStartAtTheirInitialValues) {
  World w;
  kecs::entity thing = w.Thing(0, 1);
  thing.add<Importance>().add<Cost>();
  EXPECT_EQ(thing.get<Relevant>()->pin, kUnpinned);
  ASSERT_TRUE(thing.has<Level>());
  EXPECT_EQ(w.LevelOf(thing), kNoLevel);
  EXPECT_EQ(thing.get<Importance>()->value, 1.0f);
  EXPECT_EQ(thing.get<Cost>()->lane, kNoLane);
  for (std::uint32_t c : thing.get<Cost>()->per_level) EXPECT_EQ(c, 0u);

  Tick(w.world);
  EXPECT_EQ(w.LevelOf(thing), 0);
  const auto& changes = w.world.get<LevelChanges>()->changes;
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].from, 255);
  EXPECT_EQ(changes[0].to, 0);

  // Removing Relevant leaves the last level; the thing is no longer visited.
  thing.remove<Relevant>();
  thing.set(ecs::Position{10000, 0, 0});
  w.world.entity().set(ecs::Position{}).add<Viewer>();
  Tick(w.world);
  EXPECT_EQ(w.LevelOf(thing), 0);
  EXPECT_TRUE(w.world.get<LevelChanges>()->changes.empty());
}

TEST_F(RelevanceModule, ViewersInTheWorld) {
  World w;
  w.world.entity().set(ecs::Position{10, 2, -5}).set(ecs::Velocity{4, 0, 3}).add<Viewer>();
  w.world.entity().set(ecs::Position{99, 0, 0}).set(ecs::Velocity{4, 0, 3});  // not a viewer
  Tick(w.world);
  const ViewerSpots& spots = *w.world.get<ViewerSpots>();
  EXPECT_EQ(spots.viewers, 1);
  ASSERT_EQ(spots.count, 2);
  EXPECT_EQ(spots.spot[1].x, 12);
  EXPECT_EQ(spots.spot[1].y, 2);
  EXPECT_EQ(spots.spot[1].z, -3.5);
  EXPECT_EQ(w.world.get<ViewerSet>()->count, 1);
}

TEST_F(RelevanceModule, SystemsDeclareWhatTheyTouch) {
  World w;
  const kecs::entity viewers = w.world.entity(w.world.lookup("::kemlin::relevance::Relevance::RelevanceViewers"));
  const kecs::entity levels = w.world.entity(w.world.lookup("::kemlin::relevance::Relevance::RelevanceLevels"));
  ASSERT_NE(viewers.id(), 0u);
  ASSERT_NE(levels.id(), 0u);
  auto reads = [&](kecs::entity system, kecs::entity_t type) { return system.has(w.world.id<ecs::Reads>(), type); };
  auto writes = [&](kecs::entity system, kecs::entity_t type) { return system.has(w.world.id<ecs::Writes>(), type); };
  // The viewers' positions and velocities are read through the system's own query: a
  // writer of them must be kept from running beside it.
  EXPECT_TRUE(reads(viewers, w.world.id<ecs::Position>()));
  EXPECT_TRUE(reads(viewers, w.world.id<ecs::Velocity>()));
  EXPECT_TRUE(reads(viewers, w.world.id<Viewer>()));
  for (const kecs::entity_t type : {w.world.id<Rings>(), w.world.id<Budgets>(), w.world.id<ViewerSet>(), w.world.id<ViewerSpots>()}) {
    EXPECT_TRUE(writes(viewers, type));
  }
  for (const kecs::entity_t type : {w.world.id<Rings>(), w.world.id<ViewerSpots>(), w.world.id<Budgets>()}) {
    EXPECT_TRUE(reads(levels, type));
  }
  for (const kecs::entity_t type : {w.world.id<LanePrices>(), w.world.id<Scratch>(), w.world.id<LevelChanges>()}) {
    EXPECT_TRUE(writes(levels, type));
  }
  EXPECT_TRUE(levels.has(w.world.id<ecs::After>(), viewers.id()));
}

// --- Order independence ---------------------------------------------------------------

struct Outcome {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint8_t> levels;
  std::vector<std::uint8_t> changes;  // every tick's LevelChanges, as bytes of id, from, to
  std::vector<double> prices;
  std::vector<std::uint64_t> demands;
  bool operator==(const Outcome&) const = default;
};

constexpr int kThings = 3000;

Outcome RunWorld(std::uint64_t creation_seed, std::int32_t threads, const jobs::TickGraph::Settings* settings) {
  kecs::world world;
  if (settings != nullptr) {
    world.set(jobs::PoolSettings{threads, nullptr, false});
    world.import<jobs::JobsModule>();
  }
  world.import<Relevance>();
  // Moves the viewers every tick, so levels and prices change from tick to tick.
  const kecs::entity move =
      ecs::SystemKind<ecs::phase::Input>(world.system<ecs::Position>("MoveViewers").with<Viewer>()).each([](ecs::Position& p) {
        p.x += 3;
      });
  ecs::SystemWrites<ecs::Position>(move);

  std::vector<int> order(kThings);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937_64 random(creation_seed);
  std::shuffle(order.begin(), order.end(), random);
  for (const int i : order) {
    // Identities scrambled against positions; equal distances in pairs.
    const std::uint64_t id = (static_cast<std::uint64_t>(i) * 2654435761u) % 1000003u;
    const double x = static_cast<double>(i / 2) * 0.4;
    kecs::entity e = world.entity().set(ecs::Position{x, 0, static_cast<double>(i % 7)}).set(ecs::StableId{id % 3, id});
    e.add<Relevant>();
    if (i % 5 == 0) e.set(Importance{i % 10 == 0 ? 2.0f : 0.0f});
    if (i % 3 != 0) e.set(Cost{static_cast<std::uint8_t>(i % 4), {100, 40, 30 + static_cast<std::uint32_t>(i % 11), 5, 0}});
    if (i % 97 == 0) e.set(Relevant{1});
  }
  for (int v = 0; v < 3; ++v) {
    world.entity().set(ecs::Position{100.0 * v, 0, 0}).set(ecs::Velocity{6, 0, 0}).add<Viewer>();
  }

  std::unique_ptr<jobs::TickGraph> graph;
  if (settings != nullptr) graph = std::make_unique<jobs::TickGraph>(world, *settings);
  Outcome out;
  for (int tick = 0; tick < 12; ++tick) {
    if (graph) {
      graph->Run(1.0f / 64);
    } else {
      Tick(world);
    }
    for (const LevelChange& c : world.get<LevelChanges>()->changes) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&c.id);
      out.changes.insert(out.changes.end(), bytes, bytes + sizeof(c.id));
      out.changes.push_back(c.from);
      out.changes.push_back(c.to);
    }
    const LanePrices& prices = *world.get<LanePrices>();
    out.prices.insert(out.prices.end(), std::begin(prices.price), std::end(prices.price));
    out.demands.insert(out.demands.end(), std::begin(prices.demand), std::end(prices.demand));
  }
  world.each<const ecs::StableId, const Level>(
      [&](const ecs::StableId& id, const Level& level) { out.levels[{id.hi, id.lo}] = level.value; });
  return out;
}

TEST_F(RelevanceModule, OutcomeDoesNotDependOnCreationOrderWorkersOrGraphOrder) {
  // Budgets that lanes 0 to 2 exceed; caps that ring 0 and ring 1 exceed.
  const std::vector<std::uint32_t> lanes{20000, 15000, 30000, 0};
  ASSERT_EQ(Apply(Tuning([](auto&, auto& t) { t.add_ring0_cap(40); t.add_ring1_cap(300); }, &lanes)), "");

  const Outcome reference = RunWorld(1, 0, nullptr);
  ASSERT_EQ(reference.levels.size(), static_cast<std::size_t>(kThings));
  // The case exercises what it claims: moves priced in some lane, and every level in use.
  EXPECT_TRUE(std::any_of(reference.prices.begin(), reference.prices.end(), [](double p) { return p > 0; }));
  std::size_t at_level[5] = {};
  for (const auto& [id, level] : reference.levels) ++at_level[std::min<std::uint8_t>(level, 4)];
  for (int level = 0; level < 4; ++level) EXPECT_GT(at_level[level], 0u) << level;
  EXPECT_FALSE(reference.changes.empty());

  EXPECT_EQ(RunWorld(99, 0, nullptr), reference) << "creation order";
  for (const std::int32_t threads : {3, 16}) {  // one frame worker, then fourteen
    jobs::TickGraph::Settings on;
    EXPECT_EQ(RunWorld(7, threads, &on), reference) << threads << " threads";
    for (const std::uint64_t seed : {1ull, 12345ull}) {
      jobs::TickGraph::Settings shuffle;
      shuffle.shuffle = true;
      shuffle.seed = seed;
      EXPECT_EQ(RunWorld(seed + 3, threads, &shuffle), reference) << "shuffle:" << seed << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace kemlin::relevance
