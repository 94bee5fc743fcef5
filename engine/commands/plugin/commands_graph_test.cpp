// Posting systems run by the tick graph on one and on fourteen frame workers, in its
// planned order and in shuffled orders, seal the same records each tick.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/commands/api/command_log.h"
#include "engine/commands/plugin/commands_module.h"
#include "engine/ecs/api/phases.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/plugin/jobs_module.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::commands {
namespace {

constexpr float kTick = 1.0f / 64.0f;

template <class Phase>
void AddPoster(kecs::world& world, const std::string& name, std::uint64_t hi) {
  const kecs::entity system = ecs::SystemKind<Phase>(world.system(name.c_str())).run([hi](kecs::iter& it) {
    while (it.next()) {
    }
    CommandLog* log = it.world().get_mut<CommandLog>();
    const std::uint16_t type = FindType(*log, "intent");
    for (std::uint32_t i = 0; i < 3; ++i) {
      std::uint8_t payload[kPayloadBytes] = {};
      payload[0] = static_cast<std::uint8_t>(i == 0 ? 0x80 : 0x7F);  // 0x7F sorts before 0x80
      payload[1] = static_cast<std::uint8_t>(log->tick);
      Post(*log, type, {hi, i % 2}, payload, kPayloadBytes);
    }
  });
  ecs::SystemWrites<CommandLog>(system);
}

// Every tick's sealed bytes, concatenated.
std::vector<std::uint8_t> SealedBytes(std::int32_t threads, const jobs::TickGraph::Settings* settings) {
  kecs::world world;
  world.set(jobs::PoolSettings{threads, nullptr, false});
  world.import<jobs::JobsModule>();
  world.import<Commands>();
  // Issuers 1 and 256 differ in their low byte the other way round.
  const std::uint64_t issuers[] = {256, 1, 2, 0x8000000000000000ull, 1};
  for (std::size_t i = 0; i < std::size(issuers); ++i) {
    AddPoster<ecs::phase::Input>(world, "InputPoster" + std::to_string(i), issuers[i]);
  }
  AddPoster<ecs::phase::Sim>(world, "SimPoster", 3);
  std::unique_ptr<jobs::TickGraph> graph;
  if (settings != nullptr) graph = std::make_unique<jobs::TickGraph>(world, *settings);
  std::vector<std::uint8_t> bytes;
  for (int tick = 0; tick < 20; ++tick) {
    if (graph) {
      graph->Run(kTick);
    } else {
      world.progress(kTick);
    }
    const CommandLog& log = *world.get<CommandLog>();
    const std::size_t at = bytes.size();
    bytes.resize(at + log.sealed.size() * sizeof(CommandRecord));
    if (!log.sealed.empty()) std::memcpy(bytes.data() + at, log.sealed.data(), log.sealed.size() * sizeof(CommandRecord));
  }
  return bytes;
}

TEST(CommandsGraph, SealedBytesDoNotDependOnWorkersOrOrder) {
  const std::vector<std::uint8_t> library = SealedBytes(3, nullptr);
  // 20 seals of 15 Input records, and 19 seals of the Sim poster's records of the tick before.
  ASSERT_EQ(library.size(), (20 * 15 + 19 * 3) * sizeof(CommandRecord));
  CommandRecord first;
  std::memcpy(&first, library.data(), sizeof(first));
  EXPECT_EQ(first.issuer.hi, 1u);
  EXPECT_EQ(first.payload[0], 0x7F);
  for (const std::int32_t threads : {3, 16}) {  // one frame worker, then fourteen
    std::vector<std::pair<std::string, jobs::TickGraph::Settings>> modes;
    modes.emplace_back("on", jobs::TickGraph::Settings{});
    for (const std::uint64_t seed : {1ull, 7ull, 1234567ull}) {
      jobs::TickGraph::Settings shuffle;
      shuffle.shuffle = true;
      shuffle.seed = seed;
      modes.emplace_back("shuffle:" + std::to_string(seed), shuffle);
    }
    for (const auto& [name, settings] : modes) {
      EXPECT_EQ(SealedBytes(threads, &settings), library) << name << " with " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace kemlin::commands
