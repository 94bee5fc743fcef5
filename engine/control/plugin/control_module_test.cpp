#include "engine/control/plugin/control_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/commands/api/command_log.h"
#include "engine/commands/plugin/commands_module.h"
#include "engine/control/api/control.h"
#include "engine/control/internal/tuning_data_file.h"
#include "engine/control/plugin/possess_test_world.h"
#include "engine/datareload/api/data_file.h"
#include "engine/datareload/tests/apply.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/serialize/api/delta.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/snapshot.h"
#include "engine/text/api/text_file.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::control {
namespace {

using Outcome = PossessOutcome;

std::string ApplyTuningBytes(const std::vector<std::uint8_t>& bytes) {
  return datareload::test::ApplyDataFile("engine/control/internal/tuning.json", bytes);
}

void SetRange(float metres) {
  ::flatbuffers::FlatBufferBuilder builder;
  builder.Finish(config::CreateControlTuning(builder, metres));
  ASSERT_EQ(ApplyTuningBytes({builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()}), "");
  ASSERT_EQ(PossessRange(), metres);
}

struct Fixture {
  kecs::world world;
  Fixture() {
    world.import<commands::Commands>();
    world.import<Control>();
  }
  kecs::entity Body(std::uint64_t number, Seat seat, const ecs::Position* at = nullptr) {
    kecs::entity e = world.entity();
    e.set(ecs::AssignedStableId(number));
    e.set(seat);
    if (at != nullptr) e.set(*at);
    return e;
  }
  const SeatIndex& Index() { return *world.get<SeatIndex>(); }
  const LastPossess& Last() { return *world.get<LastPossess>(); }
  std::uint8_t Driver(kecs::entity e) { return e.get<Seat>()->driver; }
  void Tick() { world.progress(); }
  // Posts between two ticks and runs the tick that applies it; the outcomes of that run.
  std::vector<Outcome> Possess(std::vector<std::pair<std::uint8_t, std::uint64_t>> commands) {
    for (const auto& [seat, target] : commands) EXPECT_TRUE(PostPossess(world, seat, ecs::AssignedStableId(target)));
    Tick();
    std::vector<Outcome> out;
    for (std::size_t i = 0; i < std::min<std::size_t>(Last().count, 8); ++i) out.push_back(Outcome(Last().outcomes[i]));
    return out;
  }
};

TEST(SeatIndexTest, FollowsSeatValues) {
  Fixture f;
  for (kecs::entity_t body : f.Index().bodies) EXPECT_EQ(body, 0u);
  kecs::entity a = f.Body(1, {3, 0});
  EXPECT_EQ(f.Index().bodies[3], a.id());
  a.set(Seat{5, 0});
  EXPECT_EQ(f.Index().bodies[3], 0u);
  EXPECT_EQ(f.Index().bodies[5], a.id());
  a.set(Seat{3, 0});
  kecs::entity b = f.Body(2, {3, 1});  // locked seats are indexed too
  EXPECT_EQ(f.Index().bodies[3], b.id());
  EXPECT_EQ(f.Driver(a), 3);
  b.remove<Seat>();
  EXPECT_EQ(f.Index().bodies[3], 0u);
  for (std::uint8_t driver : {0, 65, 200}) {
    a.set(Seat{7, 0});
    ASSERT_EQ(f.Index().bodies[7], a.id());
    a.set(Seat{driver, 0});
    for (kecs::entity_t body : f.Index().bodies) EXPECT_NE(body, a.id()) << int(driver);
  }
  a.set(Seat{9, 0});
  a.destruct();
  EXPECT_EQ(f.Index().bodies[9], 0u);

  kecs::entity c = f.world.entity();
  c.add<Seat>();
  const BodyCommand* command = c.get<BodyCommand>();
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->tick, 0u);
  kecs::entity h = f.world.entity();
  h.add<HumanInput>();
  h.add<HumanDriven>();
  EXPECT_EQ(h.get<HumanInput>()->human, 1);
  EXPECT_EQ(h.get<HumanDriven>()->value, 1);
}

TEST(Possession, OutcomesInTheirTestOrder) {
  SetRange(0);
  Fixture f;
  kecs::entity a = f.Body(1, {3, 0});
  kecs::entity b = f.Body(2, {0, 0});
  f.Body(3, {7, 1});        // driven from seat 7, locked
  f.Body(4, {0, 1});        // free, locked
  f.Body(5, {3, 1});        // claims seat 3 but was set before... see below
  a.set(Seat{3, 0});        // a holds slot 3 again
  f.world.entity().set(ecs::AssignedStableId(6));  // no Seat
  f.Tick();
  EXPECT_EQ(f.Last().count, 0);  // a tick without possess records

  struct Case {
    std::uint8_t seat;
    std::uint64_t target;
    Outcome want;
  };
  const Case cases[] = {
      {0, 2, Outcome::BadSeat},       {65, 2, Outcome::BadSeat},
      {3, 99, Outcome::NoTarget},     {3, 6, Outcome::NoTarget},
      {3, 5, Outcome::AlreadySeated},  // even when locked
      {3, 3, Outcome::Taken},          // even when locked
      {3, 4, Outcome::Locked},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.Possess({{c.seat, c.target}}), std::vector<Outcome>{c.want}) << int(c.seat) << " " << c.target;
    EXPECT_EQ(f.Index().bodies[3], a.id());
  }
  EXPECT_EQ(f.Possess({{3, 2}}), std::vector<Outcome>{Outcome::Possessed});
  EXPECT_EQ(f.Driver(a), 0);
  EXPECT_EQ(f.Driver(b), 3);
  EXPECT_EQ(f.Index().bodies[3], b.id());
  for (std::size_t s = 1; s <= kMaxSeat; ++s) EXPECT_NE(f.Index().bodies[s], a.id());
}

TEST(Possession, RangeIsMeasuredFromTheSeatsBody) {
  Fixture f;
  const ecs::Position origin{0, 0, 0};
  const ecs::Position at10{6, 8, 0};       // 10 m, height included
  const ecs::Position beyond{0, 0, 10.001};
  const ecs::Position far{1000, 0, 0};
  f.Body(1, {3, 0}, &origin);
  kecs::entity b = f.Body(2, {0, 0}, &at10);
  kecs::entity c = f.Body(3, {0, 0}, &beyond);
  f.Body(4, {0, 0}, &far);
  kecs::entity e = f.Body(5, {0, 0});  // no position: no range test
  SetRange(10);
  EXPECT_EQ(f.Possess({{4, 4}}), std::vector<Outcome>{Outcome::Possessed});  // seat 4 drove nothing
  EXPECT_EQ(f.Possess({{3, 3}}), std::vector<Outcome>{Outcome::TooFar});
  EXPECT_EQ(f.Driver(c), 0);
  EXPECT_EQ(f.Possess({{3, 2}}), std::vector<Outcome>{Outcome::Possessed});
  EXPECT_EQ(f.Driver(b), 3);
  EXPECT_EQ(f.Possess({{3, 5}}), std::vector<Outcome>{Outcome::Possessed});
  EXPECT_EQ(f.Driver(e), 3);
  SetRange(0);
  b.set(Seat{0, 0});
  EXPECT_EQ(f.Possess({{6, 4}}), std::vector<Outcome>{Outcome::Taken});
  f.Body(7, {8, 0}, &far);
  EXPECT_EQ(f.Possess({{8, 3}}), std::vector<Outcome>{Outcome::Possessed});  // any distance
}

TEST(Possession, ManyCommandsAndRaces) {
  SetRange(0);
  Fixture f;
  f.Body(1, {0, 0});
  std::vector<std::pair<std::uint8_t, std::uint64_t>> ten(10, {0, 1});
  f.Possess(ten);
  EXPECT_EQ(f.Last().count, 10);
  std::vector<std::pair<std::uint8_t, std::uint64_t>> many(256, {0, 1});
  f.Possess(many);
  EXPECT_EQ(f.Last().count, 0);
  EXPECT_EQ(f.Last().outcomes[7], static_cast<std::uint8_t>(Outcome::BadSeat));

  // Seats 2 and 4 race for one free target: the issuer of both is the target itself, so
  // the record of the lower seat byte sorts first.
  kecs::entity target = f.Body(10, {0, 0});
  EXPECT_EQ(f.Possess({{4, 10}, {2, 10}}), (std::vector<Outcome>{Outcome::Possessed, Outcome::Taken}));
  EXPECT_EQ(f.Driver(target), 2);

  // One seat, two targets in one tick: both succeed and the seat ends on the target
  // whose identity sorts last.
  kecs::entity a = f.Body(20, {3, 0});
  kecs::entity b = f.Body(22, {0, 0});
  kecs::entity d = f.Body(21, {0, 0});
  EXPECT_EQ(f.Possess({{3, 22}, {3, 21}}), (std::vector<Outcome>{Outcome::Possessed, Outcome::Possessed}));
  EXPECT_EQ(f.Driver(a), 0);
  EXPECT_EQ(f.Driver(d), 0);
  EXPECT_EQ(f.Driver(b), 3);
  EXPECT_EQ(f.Index().bodies[3], b.id());
}

TEST(Possession, PostPossessChoosesTheIssuer) {
  Fixture f;
  kecs::entity bare = f.world.entity();
  bare.set(Seat{5, 0});  // drives seat 5 but has no identity
  f.Body(1, {6, 0});
  ASSERT_TRUE(PostPossess(f.world, 5, ecs::AssignedStableId(9)));
  ASSERT_TRUE(PostPossess(f.world, 6, ecs::AssignedStableId(9)));
  ASSERT_TRUE(PostPossess(f.world, 0, ecs::AssignedStableId(9)));
  EXPECT_FALSE(PostPossess(f.world, 7, ecs::StableId{}));
  const commands::CommandLog& log = *f.world.get<commands::CommandLog>();
  ASSERT_EQ(log.pending.size(), 3u);
  EXPECT_EQ(log.pending[0].issuer, ecs::AssignedStableId(9));
  EXPECT_EQ(log.pending[1].issuer, ecs::AssignedStableId(1));
  EXPECT_EQ(log.pending[2].issuer, ecs::AssignedStableId(9));
  EXPECT_EQ(log.pending[1].payload[16], 6);
  for (std::size_t i = 17; i < commands::kPayloadBytes; ++i) EXPECT_EQ(log.pending[1].payload[i], 0);
}

TEST(Possession, TuningFileRefusals) {
  EXPECT_EQ(ApplyTuningBytes({}), "empty file");
  EXPECT_EQ(ApplyTuningBytes(std::vector<std::uint8_t>(11, 0)), "not a valid buffer of the schema");
  ::flatbuffers::FlatBufferBuilder builder;
  config::ControlTuningBuilder empty(builder);
  builder.Finish(empty.Finish());
  EXPECT_EQ(ApplyTuningBytes({builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()}), "");
  EXPECT_EQ(PossessRange(), 0.0f);
}

// Drivers written by possession raise no OnSet, yet the delta stream sees both bodies.
TEST(Possession, WrittenDriversReachTheDeltaStream) {
  SetRange(0);
  Fixture f;
  f.world.import<serialize::Delta>();
  std::vector<serialize::StateEntry> records;
  serialize::Subscribe(f.world, serialize::kSelectAll, [&records](const serialize::TickDelta& delta) {
    records.insert(records.end(), delta.records.begin(), delta.records.end());
  });
  f.Body(1, {3, 0});
  f.Body(2, {0, 0});
  f.Body(3, {0, 0});
  f.Tick();
  f.Tick();
  records.clear();
  f.Tick();
  EXPECT_TRUE(records.empty());
  std::size_t observed = 0;
  f.world.observer<const Seat>("CountSeatSets").event(kecs::OnSet).each([&observed](kecs::entity, const Seat&) {
    ++observed;
  });
  EXPECT_EQ(f.Possess({{3, 2}}), std::vector<Outcome>{Outcome::Possessed});
  EXPECT_EQ(observed, 0u);
  std::vector<ecs::StableId> changed;
  for (const serialize::StateEntry& entry : records) changed.push_back({entry.hi, entry.lo});
  EXPECT_NE(std::find(changed.begin(), changed.end(), ecs::AssignedStableId(1)), changed.end());
  EXPECT_NE(std::find(changed.begin(), changed.end(), ecs::AssignedStableId(2)), changed.end());
  EXPECT_EQ(std::find(changed.begin(), changed.end(), ecs::AssignedStableId(3)), changed.end());
}

// A world where seat 3 (body 1) has asked to possess body 2, two ticks in: the poster ran
// after the second tick's seal, so the command is still waiting. Returns body 2.
kecs::entity SeatsWithAPendingPossess(kecs::world& w) {
  MakePossessTestWorld(w);
  kecs::entity a = w.entity();
  a.set(ecs::AssignedStableId(1));
  a.set(Seat{3, 0});
  kecs::entity b = w.entity();
  b.set(ecs::AssignedStableId(2));
  b.set(Seat{0, 0});
  w.progress();
  w.progress();
  return b;
}

// A world saved with possess commands waiting (posted in Sim, after the seal) and
// restored into a fresh world ends where the run that went on ends.
TEST(Possession, RestoredRunMatchesTheContinuousRun) {
  SetRange(0);
  kecs::world continuous;
  const kecs::entity b = SeatsWithAPendingPossess(continuous);
  ASSERT_EQ(continuous.get<commands::CommandLog>()->pending.size(), 1u);
  const serialize::Snapshot snapshot = serialize::SaveSnapshot(continuous, serialize::kSelectAll);

  kecs::world restored;
  MakePossessTestWorld(restored);
  const serialize::RestoreCounts counts = serialize::RestoreSnapshot(restored, snapshot, serialize::kSelectAll);
  EXPECT_EQ(counts.blocks, 2u);
  EXPECT_EQ(serialize::HashState(restored, serialize::kSelectAll), serialize::HashState(continuous, serialize::kSelectAll));
  EXPECT_NE(restored.get<SeatIndex>()->bodies[3], 0u);

  continuous.progress();
  restored.progress();
  EXPECT_EQ(b.get<Seat>()->driver, 3);
  EXPECT_EQ(restored.get<LastPossess>()->count, 1);
  EXPECT_EQ(restored.get<LastPossess>()->outcomes[0], static_cast<std::uint8_t>(Outcome::Possessed));
  const kecs::entity rb = ecs::FindByStableId(restored, ecs::AssignedStableId(2));
  EXPECT_EQ(rb.get<Seat>()->driver, 3);
  EXPECT_EQ(restored.get<SeatIndex>()->bodies[3], rb.id());
  EXPECT_EQ(serialize::HashState(restored, serialize::kSelectAll), serialize::HashState(continuous, serialize::kSelectAll));
}

// The same save written as a snapshot file and read by another process: the pending
// command is restored there and applied on its next tick, to the same state.
TEST(Possession, SnapshotFileRestoresPendingCommandsInAnotherProcess) {
  SetRange(0);
  kecs::world continuous;
  const kecs::entity b = SeatsWithAPendingPossess(continuous);
  ASSERT_EQ(continuous.get<commands::CommandLog>()->pending.size(), 1u);
  const testkit::TempFolder folder("kemlin-control-test-");
  const std::string snapshot_path = folder.File("pending.kmsnap");
  const std::string result_path = folder.File("result.txt");
  ASSERT_EQ(serialize::WriteSnapshotFile(snapshot_path, serialize::SaveSnapshot(continuous, serialize::kSelectAll)), "");
  const std::uint64_t saved = serialize::HashState(continuous, serialize::kSelectAll);
  continuous.progress();
  ASSERT_EQ(b.get<Seat>()->driver, 3);

  const std::string command = testkit::ShellQuote(KEMLIN_RESTORE_PROBE) + " " + testkit::ShellQuote(snapshot_path) + " " +
                              testkit::ShellQuote(result_path) + " 2>" + testkit::ShellQuote(folder.File("err.txt"));
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << text::ReadTextFile(folder.File("err.txt")).value_or("");
  std::istringstream result(text::ReadTextFile(result_path).value_or(""));
  std::size_t pending = 0;
  std::uint64_t restored_hash = 0;
  std::uint64_t after_hash = 0;
  int driver = -1;
  int count = -1;
  int outcome = -1;
  ASSERT_TRUE(result >> pending >> restored_hash >> after_hash >> driver >> count >> outcome);
  EXPECT_EQ(pending, 1u);
  EXPECT_EQ(restored_hash, saved);
  EXPECT_EQ(driver, 3);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(outcome, static_cast<int>(Outcome::Possessed));
  EXPECT_EQ(after_hash, serialize::HashState(continuous, serialize::kSelectAll));
}

}  // namespace
}  // namespace kemlin::control
