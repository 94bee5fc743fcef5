#include "engine/commands/plugin/commands_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "engine/commands/api/command_log.h"
#include "engine/commands/api/verb_table.h"
#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/phases.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/snapshot.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::commands {
namespace {

CommandLog& LogOf(kecs::world& world) {
  CommandLog* log = world.get_mut<CommandLog>();
  EXPECT_NE(log, nullptr);
  return *log;
}

std::vector<std::uint8_t> Bytes(const std::vector<CommandRecord>& records) {
  std::vector<std::uint8_t> bytes(records.size() * sizeof(CommandRecord));
  if (!bytes.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
  return bytes;
}

// A system of phase P that posts `count` records of `type` for issuer hi = `hi` per tick.
template <class Phase>
void AddPoster(kecs::world& world, const char* name, std::uint16_t type, std::uint64_t hi, int count) {
  const kecs::entity system = ecs::SystemKind<Phase>(world.system(name)).run([type, hi, count](kecs::iter& it) {
    while (it.next()) {
    }
    CommandLog* log = it.world().get_mut<CommandLog>();
    for (int i = 0; i < count; ++i) {
      std::uint8_t payload[24] = {};
      payload[0] = static_cast<std::uint8_t>(0x7F + (i % 2));
      payload[1] = static_cast<std::uint8_t>(log->tick);
      Post(*log, type, {hi, static_cast<std::uint64_t>(i % 3)}, payload, 24);
    }
  });
  ecs::SystemWrites<CommandLog>(system);
}

TEST(CommandsModule, CreatesTheLogWithIntentAndSealsEachTick) {
  kecs::world world;
  world.import<Commands>();
  CommandLog& log = LogOf(world);
  ASSERT_EQ(log.names.size(), 2u);
  EXPECT_EQ(log.names[1], "intent");
  EXPECT_EQ(log.payload_sizes[1], 32);
  // The control module may create the log first; importing keeps the existing one.
  EnsureCommandLog(world);
  EXPECT_EQ(LogOf(world).names.size(), 2u);
  world.progress();
  world.progress();
  EXPECT_EQ(LogOf(world).tick, 2u);
  const VerbTable* verbs = world.get<VerbTable>();
  ASSERT_NE(verbs, nullptr);
  EXPECT_EQ(verbs->entries.size(), 17u);
  EXPECT_EQ(verbs->generation, 1u);  // ticks without a new file compile nothing
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<CommandLog>()).derived);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<VerbTable>()).derived);
  EXPECT_NE(world.lookup("::kemlin::commands::Commands::CommandsSeal").id(), 0u);
  EXPECT_NE(world.lookup("::kemlin::commands::Commands::CommandsVerbRefresh").id(), 0u);
}

// Several posting systems registered in every order seal to the same bytes.
TEST(CommandsModule, SealedListDoesNotDependOnPosterOrder) {
  struct Poster {
    const char* name;
    std::uint64_t hi;
  };
  std::array<Poster, 3> posters = {{{"PostA", 1}, {"PostB", 256}, {"PostC", 2}}};
  std::sort(posters.begin(), posters.end(), [](const Poster& a, const Poster& b) { return a.hi < b.hi; });
  std::vector<std::vector<std::uint8_t>> results;
  do {
    kecs::world world;
    world.import<Commands>();
    const std::uint16_t type = RegisterType(LogOf(world), "possess", 24);
    for (const Poster& poster : posters) AddPoster<ecs::phase::Input>(world, poster.name, type, poster.hi, 5);
    world.progress();
    world.progress();
    const CommandLog& log = LogOf(world);
    ASSERT_EQ(log.sealed.size(), 15u);
    EXPECT_EQ(log.sealed.front().issuer.hi, 1u);
    EXPECT_EQ(log.sealed.back().issuer.hi, 256u);
    results.push_back(Bytes(log.sealed));
  } while (std::next_permutation(posters.begin(), posters.end(),
                                 [](const Poster& a, const Poster& b) { return a.hi < b.hi; }));
  ASSERT_EQ(results.size(), 6u);
  for (const auto& result : results) EXPECT_EQ(result, results.front());
}

// A run restored from a snapshot taken with records posted after the seal (in Sim) goes
// on exactly as the run that was never interrupted.
TEST(CommandsModule, SnapshotKeepsRecordsWaitingForTheNextSeal) {
  auto make = [](kecs::world& world) {
    world.import<Commands>();
    const std::uint16_t type = RegisterType(LogOf(world), "possess", 24);
    AddPoster<ecs::phase::Sim>(world, "LatePoster", type, 9, 3);
  };
  kecs::world continuous;
  make(continuous);
  continuous.progress();
  continuous.progress();
  ASSERT_EQ(LogOf(continuous).pending.size(), 3u);
  const serialize::Snapshot snapshot = serialize::SaveSnapshot(continuous, serialize::kSelectAll);
  const std::uint64_t hash = serialize::HashState(continuous, serialize::kSelectAll);

  kecs::world restored;
  restored.import<Commands>();  // registers "possess" after "intent" too, but another type first
  RegisterType(LogOf(restored), "other", 1);
  const std::uint16_t type = RegisterType(LogOf(restored), "possess", 24);
  AddPoster<ecs::phase::Sim>(restored, "LatePoster", type, 9, 3);
  const serialize::RestoreCounts counts = serialize::RestoreSnapshot(restored, snapshot, serialize::kSelectAll);
  EXPECT_EQ(counts.blocks, 1u);
  EXPECT_EQ(serialize::HashState(restored, serialize::kSelectAll), hash);
  ASSERT_EQ(LogOf(restored).pending.size(), 3u);
  EXPECT_EQ(LogOf(restored).tick, LogOf(continuous).tick);

  continuous.progress();
  restored.progress();
  const CommandLog& a = LogOf(continuous);
  const CommandLog& b = LogOf(restored);
  ASSERT_EQ(a.sealed.size(), 3u);
  ASSERT_EQ(b.sealed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.sealed[i].type, type);
    CommandRecord want = a.sealed[i];
    want.type = type;
    EXPECT_EQ(b.sealed[i], want) << i;
  }
  EXPECT_EQ(serialize::HashState(restored, serialize::kSelectAll),
            serialize::HashState(continuous, serialize::kSelectAll));
}

TEST(CommandsModule, RestoreRefusesTypesThisRunLacks) {
  kecs::world saved;
  saved.import<Commands>();
  const std::uint16_t type = RegisterType(LogOf(saved), "possess", 24);
  const std::uint8_t payload[24] = {1};
  ASSERT_TRUE(Post(LogOf(saved), type, {1, 2}, payload, 24));
  const serialize::Snapshot snapshot = serialize::SaveSnapshot(saved, serialize::kSelectAll);

  kecs::world other;
  other.import<Commands>();
  other.progress();
  ASSERT_TRUE(Post(LogOf(other), 1, {5, 5}, std::array<std::uint8_t, 32>{}.data(), 32));
  const serialize::RestoreCounts counts = serialize::RestoreSnapshot(other, snapshot, serialize::kSelectAll);
  EXPECT_EQ(counts.blocks, 0u);
  EXPECT_GE(counts.skipped, 1u);
  const CommandLog& log = LogOf(other);
  EXPECT_EQ(log.tick, 1u);
  ASSERT_EQ(log.pending.size(), 1u);
  EXPECT_EQ(log.pending[0].issuer.hi, 5u);
}

}  // namespace
}  // namespace kemlin::commands
