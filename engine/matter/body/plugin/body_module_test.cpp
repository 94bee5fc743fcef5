// The module in a world: its singletons and system, body.json, the state block, and one
// scripted run under the tick graph giving the same chunks on 1 and 14 workers, on a second
// run and after a save and restore.

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/body/api/body_module.h"
#include "engine/matter/body/api/body_state.h"
#include "engine/matter/body/api/body_tuning.h"
#include "engine/matter/body/api/body_world.h"
#include "engine/matter/tests/json_buffer.h"
#include "engine/plugin/api/import.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/snapshot.h"
#include "engine/tick_graph/api/tick_graph.h"

namespace kemlin::matter::body {
namespace {

using Block = std::map<std::uint64_t, std::vector<std::uint8_t>>;

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

Block BlockOf(const serialize::Snapshot& snapshot) {
  Block out;
  for (const serialize::StateEntry& e : snapshot.entries) {
    if (e.hi == serialize::kChunkMarker && e.key == serialize::BlockKey(kBodyBlockName)) out[e.lo] = e.bytes.ToVector();
  }
  return out;
}

Block Saved(const kecs::world& world) { return BlockOf(serialize::SaveSnapshot(world, serialize::kSelectAll)); }

TEST(BodiesModuleTest, ImportRegistersSingletonsTheSystemAndTheBlock) {
  kecs::world world;
  world.import<Bodies>();
  for (kecs::entity_t id : {world.id<BodyCommands>(), world.id<BodyView>(), world.id<SurfaceRef>(),
                            world.id<BodyWorld>()}) {
    EXPECT_TRUE(ecs::TraitsOf(world, id).derived);
    EXPECT_FALSE(ecs::TraitsOf(world, id).persistent);
  }
  EXPECT_EQ(world.get<BodyView>()->world, nullptr);
  EXPECT_EQ(world.get<SurfaceRef>()->surface, nullptr);
  const BodyWorld& bodies = *world.get<BodyWorld>();
  const ExchangeLedger& ledger = *world.get<ExchangeLedger>();
  EXPECT_EQ(ledger.names.at(static_cast<std::size_t>(bodies.body_channel)), "body");
  EXPECT_EQ(ledger.names.at(static_cast<std::size_t>(bodies.flow_channel)), "flow");
  EXPECT_EQ(bodies.next_id, 1u);
  EXPECT_NE(world.lookup("::kemlin::matter::body::Bodies::BodyStep").id(), 0u);
  bool registered = false;
  for (const auto& listed : serialize::ListStateStores(world, serialize::kSelectAll)) {
    if (listed.store.name != kBodyBlockName) continue;
    registered = true;
    EXPECT_TRUE(listed.store.persistent);
    EXPECT_FALSE(listed.store.replicated);
  }
  EXPECT_TRUE(registered);
  EXPECT_NE(plugin::FindImport("kemlin::matter::body::Bodies"), nullptr);

  Tick(world);
  EXPECT_EQ(world.get<BodyView>()->world, world.get<BodyWorld>());
  EXPECT_EQ(world.get<BodyWorld>()->step, 1u);
}

TEST(BodiesModuleTest, BodyJsonRefusesEmptyAndShortBuffersAndTakesDefaults) {
  kecs::world world;
  world.import<Bodies>();
  EXPECT_EQ(ApplyBodyTuning(world, {}), "empty file");
  const std::vector<std::uint8_t> five = {1, 2, 3, 4, 5};
  EXPECT_EQ(ApplyBodyTuning(world, std::as_bytes(std::span(five))), "not a valid buffer of the schema");
  const std::vector<std::uint8_t> some =
      matter::test::JsonBuffer("engine/matter/body/internal/body.fbs", R"({"landing_ticks": 3, "floor_m": -5})");
  EXPECT_EQ(ApplyBodyTuning(world, std::as_bytes(std::span(some))), "");
  EXPECT_EQ(ReadBodyTuning().landing_ticks, 3u);
  EXPECT_EQ(ReadBodyTuning().floor_m, -5.0);
  EXPECT_EQ(ApplyBodyTuning(world, std::as_bytes(std::span(five))), "not a valid buffer of the schema");
  EXPECT_EQ(ReadBodyTuning().landing_ticks, 3u);  // the last good file stays

  const std::vector<std::uint8_t> empty = matter::test::JsonBuffer("engine/matter/body/internal/body.fbs", "{}");
  EXPECT_EQ(ApplyBodyTuning(world, std::as_bytes(std::span(empty))), "");
  const BodyTuning t = ReadBodyTuning();
  EXPECT_EQ(t.tick_s, 0.015625);
  EXPECT_EQ(t.gravity_m_s2, 9.81);
  EXPECT_EQ(t.beads, 24u);
  EXPECT_EQ(t.stretch_compliance, 1e-06);
  EXPECT_EQ(t.landing_ticks, 8u);
  EXPECT_EQ(t.splash_threshold, 57.7);
  EXPECT_EQ(t.max_particles, 1024u);
  EXPECT_EQ(t.floor_m, -1000.0);
  EXPECT_EQ(t.draw_radius_mm, 500);
  EXPECT_EQ(t.handback_unit_mg, 1000);
  EXPECT_EQ(t.max_stream_ticks, 128u);
}

TEST(BodiesModuleTest, TheBlockSavesOnlyWhatThereIsAndRestoresFromNothing) {
  kecs::world world;
  world.import<Bodies>();
  EXPECT_TRUE(Saved(world).empty());

  BodyWorld& bodies = *world.get_mut<BodyWorld>();
  bodies.next_id = 9;
  bodies.step = 40;
  bodies.carried_heat = 5;
  Block block = Saved(world);
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(block.at(kHandBackChunk).size(), 8u);

  // No chunks: an empty world with next id 1 and step 0, whatever was saved before.
  EXPECT_TRUE(RestoreBodyStore(world, {}));
  EXPECT_EQ(bodies.next_id, 1u);
  EXPECT_EQ(bodies.step, 0u);
  EXPECT_EQ(bodies.carried_heat, 0);

  const std::vector<serialize::StateChunk> unknown = {{7, {}}};
  EXPECT_FALSE(RestoreBodyStore(world, unknown));
  const std::vector<serialize::StateChunk> odd = {{kHandBackChunk, std::vector<std::uint8_t>(16, 0)}};
  EXPECT_FALSE(RestoreBodyStore(world, odd));
}

// A surface of three parts: dry ground west of x = 0, a pond from 0 to 2, a vessel east.
class Ground final : public Surface {
 public:
  SurfaceHit Below(double x, double) const override {
    if (x < 0) return {0.0, 0, 0, {}};
    if (x < 2) return {-0.1, 1, 0, {}};
    return {0.5, 0, vessel, ecs::StableId{0x8000000000000000ull, 42}};
  }
  std::uint16_t vessel = 0;
};

FreeBody ScriptBlob(std::uint32_t id, std::uint16_t water, std::int64_t mg, Vec3 at, Vec3 velocity) {
  FreeBody b;
  b.id = id;
  b.kind = BodyKind::Blob;
  b.mix.matter[0] = water;
  b.mix.mass_mg[0] = mg;
  b.mix.count = 1;
  b.mix.heat = mg * 4;
  b.props = MatterProps{1000, 0.001, 0.072, 0};
  b.position = at;
  b.velocity = velocity;
  return b;
}

struct ScriptRun {
  std::vector<Block> blocks;  // every 8 ticks
  Block restored_then_saved;
  friend bool operator==(const ScriptRun&, const ScriptRun&) = default;
};

// The script: a dozen blobs, held, spinning, released, landing on ground, pond and vessel;
// draws and pours; a test "flow" account answering every request at its point.
ScriptRun RunScript(std::int32_t workers) {
  ScriptRun run;
  kecs::world world;
  world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  world.set(jobs::PoolSettings{workers + 1, nullptr, false});
  plugin::FindImport("kemlin::jobs::JobsModule")(world);
  world.import<Bodies>();
  ExchangeLedger& ledger = *world.get_mut<ExchangeLedger>();
  Ground ground;
  ground.vessel = ledger.OpenAccount("vessel");
  world.get_mut<SurfaceRef>()->surface = &ground;
  const std::uint16_t water = NameIndex(world.get<MatterTable>()->matter_names, "water");

  BodyWorld& bodies = *world.get_mut<BodyWorld>();
  for (std::uint32_t i = 0; i < 12; ++i) {
    const double x = -3.0 + 0.55 * i;
    FreeBody b = ScriptBlob(i + 1, water, 1000 + 733 * i, {x, 1.0 + 0.1 * i, 0.2 * i}, {0.1 * i, 0.5, -0.2});
    b.spin = {0.0, 3.0 * (i % 3), 1.0};
    b.wobble[i] = 0.1;
    if (i % 4 == 0) {
      b.owner = 100 + i;
      b.held = 1;
      b.hold_target = {x, 1.5, 0.0};
    }
    bodies.bodies.push_back(b);
  }
  bodies.next_id = 13;

  jobs::TickGraph::Settings settings;
  settings.schedule.workers = workers;
  jobs::TickGraph graph(world, settings);
  for (int tick = 0; tick < 160; ++tick) {
    BodyCommands& commands = *world.get_mut<BodyCommands>();
    if (tick == 2) {
      BodyCommand draw;
      draw.key = 7;
      draw.kind = static_cast<std::uint8_t>(BodyCommandKind::Draw);
      draw.anchor = {0.5, -0.1, 0};
      draw.hold_point = {0.5, 1.2, 0};
      draw.amount_mg = 20000;
      draw.ticks = 40;
      commands.commands.push_back(draw);
      BodyCommand pour = draw;
      pour.key = 8;
      pour.kind = static_cast<std::uint8_t>(BodyCommandKind::Pour);
      pour.anchor = {2.5, 1.5, 0};
      pour.velocity = {0.5, 0, 0};
      commands.commands.push_back(pour);
    }
    if (tick % 10 == 5) {
      BodyCommand move;
      move.key = 100 + static_cast<std::uint64_t>(tick % 12 / 4 * 4);
      move.kind = static_cast<std::uint8_t>(BodyCommandKind::Move);
      move.hold_point = {0.1 * tick - 3.0, 1.2, 0};
      commands.commands.push_back(move);
    }
    if (tick == 60 || tick == 90) {
      for (std::uint64_t key : {100u, 104u, 108u, 7u, 8u}) {
        BodyCommand release;
        release.key = key;
        release.kind = static_cast<std::uint8_t>(BodyCommandKind::Release);
        commands.commands.push_back(release);
      }
    }
    graph.Run(1.0f / 64);
    // The test "flow" answers what was asked last tick, at the asked point.
    for (const matter::DrawRequest& asked : ledger.sealed_requests) {
      Exchange answer;
      answer.from = asked.to;
      answer.to = asked.from;
      answer.matter = water;
      answer.amount_mg = asked.amount_mg;
      answer.heat_mj = asked.amount_mg * 3;
      answer.position_mm = asked.position_mm;
      ledger.Post(answer);
    }
    if (tick % 8 == 0) run.blocks.push_back(Saved(world));
    if (tick == 40) {
      // Save, restore into a fresh world, save again.
      const serialize::Snapshot snapshot = serialize::SaveSnapshot(world, serialize::kSelectAll);
      kecs::world fresh;
      fresh.import<Bodies>();
      serialize::RestoreSnapshot(fresh, snapshot, serialize::kSelectAll);
      run.restored_then_saved = Saved(fresh);
      EXPECT_EQ(run.restored_then_saved, BlockOf(snapshot));
      EXPECT_FALSE(run.restored_then_saved.empty());
    }
  }
  world.get_mut<SurfaceRef>()->surface = nullptr;
  return run;
}

TEST(BodiesModuleTest, AScriptSavesTheSameChunksOnOneAndFourteenWorkersAndOnASecondRun) {
  const ScriptRun one = RunScript(1);
  ASSERT_EQ(one.blocks.size(), 20u);
  EXPECT_FALSE(one.blocks[1].empty());
  EXPECT_EQ(one.blocks[1].count(kBodiesChunk), 1u);
  // Everything has landed by the end; what is left below a unit waits in chunk 1.
  EXPECT_EQ(one.blocks.back().count(kHandBackChunk), 1u);
  EXPECT_TRUE(RunScript(1) == one);
  EXPECT_TRUE(RunScript(14) == one);
}

}  // namespace
}  // namespace kemlin::matter::body
