#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/plugin/jobs_module.h"
#include "engine/log/api/log.h"
#include "engine/serialize/api/delta.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "engine/tick_graph/internal/sample_world.h"
#include "engine/tick_graph/internal/tick_graph_impl.h"
#include "engine/tick_graph/plugin/tick_graph_module.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::jobs {
namespace {

constexpr float kTick = 1.0f / 64.0f;

// Every line this program logs goes to a file the log test reads back. The name lives in
// a plain array: it is set up before the standard library's strings are safe to keep.
const char* LogPath() {
  static char path[96];
  if (path[0] == '\0') std::snprintf(path, sizeof path, "/tmp/kemlin_tick_graph_test_%d.log", static_cast<int>(getpid()));
  return path;
}
[[maybe_unused]] const bool log_started = [] {
  log::Options options;
  options.file = LogPath();
  options.console = false;
  log::Init(options);
  // The file is only read while the tests run; leave nothing behind.
  std::atexit([] { unlink(LogPath()); });
  return true;
}();

// Bytes of the log written so far: a test reads only what it logged itself.
std::streamoff LogSize() {
  log::FlushLog();
  std::ifstream in(LogPath(), std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

std::vector<std::string> LoggedLines(const std::string& containing, std::streamoff from) {
  log::FlushLog();
  std::ifstream in(LogPath());
  in.seekg(from);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(containing);
    if (at != std::string::npos) out.push_back(line.substr(at));
  }
  return out;
}

void UsePool(kecs::world& world, std::int32_t threads) {
  world.set(PoolSettings{threads, nullptr, false});
  world.import<JobsModule>();
}

TEST(TickGraphChoice, EnvironmentValues) {
  struct Case {
    const char* value;
    bool valid, off, parallel, shuffle;
    std::uint64_t seed;
  };
  const Case cases[] = {
      {"", true, false, false, false, 0},
      {"off", true, true, false, false, 0},
      {"parallel", true, false, true, false, 0},
      {"Parallel", true, false, false, false, 0},
      {"shuffle", true, false, false, false, 0},
      {"shuffle:0", true, false, false, true, 0},
      {"shuffle:007", true, false, false, true, 7},
      {"shuffle:18446744073709551615", true, false, false, true, UINT64_MAX},
      {"shuffle:18446744073709551616", false, false, false, false, 0},
      {"shuffle:99999999999999999999", false, false, false, false, 0},
      {"shuffle:12a", false, false, false, false, 0},
      {"shuffle:-1", false, false, false, false, 0},
      {"shuffle:", false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    const TickGraphChoice choice = ParseTickGraphChoice(c.value);
    EXPECT_EQ(choice.valid, c.valid) << c.value;
    if (!c.valid) continue;
    EXPECT_EQ(choice.off, c.off) << c.value;
    EXPECT_EQ(choice.settings.parallel, c.parallel) << c.value;
    EXPECT_EQ(choice.settings.shuffle, c.shuffle) << c.value;
    EXPECT_EQ(choice.settings.seed, c.seed) << c.value;
  }
}

TEST(TickGraphModule, SetsTheRunnerOrAbortsOnAMalformedSeed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    const testkit::ScopedEnv graph("KEMLIN_TICK_GRAPH", "off");
    kecs::world world;
    world.import<tick_graph::TickGraphModule>();
    ASSERT_NE(world.get<TickRunner>(), nullptr);
    EXPECT_EQ(world.get<TickRunner>()->graph, nullptr);
  }
  {
    const testkit::ScopedEnv graph("KEMLIN_TICK_GRAPH", "shuffle:5");
    kecs::world world;
    world.import<tick_graph::TickGraphModule>();
    ASSERT_NE(world.get<TickRunner>()->graph, nullptr);
    EXPECT_TRUE(world.get<TickRunner>()->graph->impl().settings.shuffle);
    EXPECT_EQ(world.get<TickRunner>()->graph->impl().settings.seed, 5u);
  }
  for (const char* bad : {"shuffle:18446744073709551616", "shuffle:"}) {
    const testkit::ScopedEnv graph("KEMLIN_TICK_GRAPH", bad);
    EXPECT_DEATH(
        {
          unlink(LogPath());  // the child's own log; it ends without exit handlers
          kecs::world world;
          world.import<tick_graph::TickGraphModule>();
        },
        std::string("KEMLIN_TICK_GRAPH=") + bad + ": want shuffle:<seed>")
        << bad;
  }
}

std::vector<std::vector<kecs::entity_t>> OpSystems(const TickGraph::Impl& impl) {
  std::vector<std::vector<kecs::entity_t>> out;
  for (const TickGraph::Impl::Op& op : impl.ops) out.push_back(op.systems);
  return out;
}

TEST(TickGraphBuild, OpsAreTheLibrarysRunsAndShuffleCutsOnlyAtImmediates) {
  kecs::world world;
  tick_graph::sample::Build(world, 50);
  TickGraph normal(world, TickGraph::Settings{});
  normal.Run(kTick);  // the first frame belongs to the library
  EXPECT_EQ(normal.impl().build, 0);
  normal.Run(kTick);
  EXPECT_EQ(normal.impl().build, 1);
  const auto library = world.pipeline_ops(world.get_pipeline());
  EXPECT_EQ(OpSystems(normal.impl()), library);
  EXPECT_EQ(normal.impl().system_count, tick_graph::sample::SystemCount());
  EXPECT_GT(library.size(), 3u);
  // Nodes carry their phase's rank, which never falls along the pipeline.
  std::int32_t last_rank = 1;
  for (const TickGraph::Impl::Op& op : normal.impl().ops) {
    for (const graph::Node& node : op.nodes) {
      EXPECT_GE(node.phase, last_rank) << node.name;
      last_rank = node.phase;
    }
  }

  TickGraph::Settings settings;
  settings.shuffle = true;
  TickGraph shuffled(world, settings);
  shuffled.Run(kTick);
  const TickGraph::Impl& impl = shuffled.impl();
  // Each op is one immediate system or the whole run between two of them.
  std::size_t immediates = 0;
  for (const TickGraph::Impl::Op& op : impl.ops) {
    if (op.immediate) {
      ++immediates;
      EXPECT_EQ(op.systems.size(), 1u);
    }
  }
  EXPECT_EQ(impl.ops.size(), 2 * immediates + 1);
  EXPECT_EQ(impl.system_count, tick_graph::sample::SystemCount());
}

// A small world whose systems show how declared access becomes nodes.
struct X {
  float v;
};
struct Y {
  float v;
};

TEST(TickGraphBuild, NodesFromTermsAndRelations) {
  struct Case {
    const char* name;
    bool shuffle;
    std::vector<const char*> reads, writes;
    bool alone, exclusive;
  };
  const std::vector<Case> cases = {
      {"WritesCreated", false, {}, {}, false, false},
      {"ReadsCreated", false, {"X"}, {}, false, false},
      {"ReadsAndWrites", false, {}, {"X"}, false, false},
      {"ReadsEverything", false, {}, {}, true, true},
      {"ReadsAllTag", false, {"X"}, {"Y"}, true, true},
      {"SingleThreaded", false, {"Y"}, {}, true, true},
      {"SingleThreaded", true, {"Y"}, {}, false, true},
      {"Bare", false, {}, {}, false, false},
  };
  for (const bool shuffle : {false, true}) {
    kecs::world world;
    world.import<ecs::Phases>();
    const kecs::entity_t x = world.component<X>().id(), y = world.component<Y>().id();
    auto sim = [&](const char* name) {
      kecs::system_builder b = world.system_builder(name);
      b.kind(world.id<ecs::phase::Sim>()).multi_threaded();
      return b;
    };
    ecs::SystemCreates<X>(sim("WritesCreated").with(x).inout().run([](kecs::iter&) {}));
    ecs::SystemCreates<X>(sim("ReadsCreated").with(x).in().run([](kecs::iter&) {}));
    sim("ReadsAndWrites").with(x).in().with(x).inout().run([](kecs::iter&) {});
    sim("ReadsEverything").with(kecs::Wildcard).in().run([](kecs::iter&) {});
    ecs::SystemReadsAll(ecs::SystemWrites<Y>(sim("ReadsAllTag").with(x).in().run([](kecs::iter&) {})));
    kecs::system_builder single = world.system_builder("SingleThreaded");
    single.kind(world.id<ecs::phase::Sim>()).with(y).in();
    single.run([](kecs::iter&) {});
    sim("Bare").run([](kecs::iter&) {});

    TickGraph::Settings settings;
    settings.shuffle = shuffle;
    TickGraph graph(world, settings);
    graph.Run(kTick);
    graph.Run(kTick);
    std::int32_t checked = 0;
    for (const Case& c : cases) {
      if (c.shuffle != shuffle && std::string(c.name) == "SingleThreaded") continue;
      for (const TickGraph::Impl::Op& op : graph.impl().ops) {
        for (std::size_t i = 0; i < op.nodes.size(); ++i) {
          const graph::Node& node = op.nodes[i];
          if (node.name != c.name) continue;
          auto ids = [&](const std::vector<const char*>& names) {
            std::vector<std::uint64_t> out;
            for (const char* n : names) out.push_back(std::string(n) == "X" ? x : y);
            return out;
          };
          EXPECT_EQ(node.reads, ids(c.reads)) << c.name << " shuffle " << shuffle;
          EXPECT_EQ(node.writes, ids(c.writes)) << c.name << " shuffle " << shuffle;
          EXPECT_EQ(node.alone, c.alone) << c.name << " shuffle " << shuffle;
          EXPECT_EQ(op.exclusive[i] != 0, c.exclusive) << c.name << " shuffle " << shuffle;
          ++checked;
        }
      }
    }
    EXPECT_EQ(checked, 7) << "shuffle " << shuffle;
  }
}

TEST(TickGraphBuild, SingletonWriteThenReadCutsExceptInShuffleMode) {
  for (const bool shuffle : {false, true}) {
    kecs::world world;
    world.import<ecs::Phases>();
    world.component<X>().add_trait(kecs::Singleton);
    world.set(X{1});
    const kecs::entity_t x = world.id<X>();
    kecs::system_builder writer = world.system_builder("Writer");
    writer.kind(world.id<ecs::phase::Sim>()).with(x).src(x).inout();
    const kecs::entity first = writer.run([](kecs::iter&) {});
    kecs::system_builder reader = world.system_builder("Reader");
    reader.kind(world.id<ecs::phase::Sim>()).with(x).src(x).in();
    const kecs::entity second = reader.run([](kecs::iter&) {});
    // An after naming a system of another op is dropped.
    ecs::SystemAfter(second, first.id());
    TickGraph::Settings settings;
    settings.shuffle = shuffle;
    TickGraph graph(world, settings);
    graph.Run(kTick);
    graph.Run(kTick);
    EXPECT_EQ(graph.impl().ops.size(), shuffle ? 1u : 2u);
    const graph::Node& node = graph.impl().ops.back().nodes.back();
    EXPECT_EQ(node.after, shuffle ? std::vector<std::string>{"Writer"} : std::vector<std::string>{});
  }
}

struct Outcome {
  std::uint64_t state = 0;
  std::uint64_t deltas = 0;  // digest of every record the delta stream delivered
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::uint64_t Mix(std::uint64_t digest, std::uint64_t value) { return (digest ^ value) * 0x100000001b3ull; }

// Runs the sample world for `ticks` with the library's runner (null settings) or a tick
// graph, with the delta stream capturing every tick unless `deltas` is false.
Outcome RunSample(std::int32_t threads, const TickGraph::Settings* settings, std::int32_t ticks,
                  std::int32_t entities, bool deltas = true) {
  kecs::world world;
  UsePool(world, threads);
  tick_graph::sample::Build(world, entities);
  Outcome outcome;
  outcome.deltas = 0xcbf29ce484222325ull;
  if (deltas) world.import<serialize::Delta>();
  if (deltas) serialize::Subscribe(world, serialize::kSelectAll, [&outcome](const serialize::TickDelta& delta) {
    outcome.deltas = Mix(outcome.deltas, delta.tick);
    for (const serialize::StateEntry& r : delta.records) {
      for (const std::uint64_t word : {r.hi, r.lo, r.key, static_cast<std::uint64_t>(r.kind)}) {
        outcome.deltas = Mix(outcome.deltas, word);
      }
      for (const std::uint8_t byte : r.bytes) outcome.deltas = Mix(outcome.deltas, byte);
    }
  });
  std::unique_ptr<TickGraph> graph;
  if (settings != nullptr) graph = std::make_unique<TickGraph>(world, *settings);
  for (std::int32_t t = 0; t < ticks; ++t) {
    if (graph) {
      graph->Run(kTick);
    } else {
      world.progress(kTick);
    }
  }
  outcome.state = tick_graph::sample::Hash(world);
  return outcome;
}

TEST(TickGraphRun, SameWorldAndDeltasAsTheLibraryParallelAndShuffled) {
  constexpr std::int32_t kTicks = 200;
  constexpr std::int32_t kEntities = 600;
  for (const std::int32_t threads : {3, 16}) {  // one frame worker, then fourteen
    const Outcome library = RunSample(threads, nullptr, kTicks, kEntities);
    kecs::world start;
    tick_graph::sample::Build(start, kEntities);
    ASSERT_NE(library.state, tick_graph::sample::Hash(start)) << "the sample world must change";
    ASSERT_NE(library.deltas, RunSample(threads, nullptr, 1, kEntities).deltas) << "deltas must be delivered";

    std::vector<std::pair<std::string, TickGraph::Settings>> modes;
    modes.emplace_back("on", TickGraph::Settings{});
    TickGraph::Settings parallel;
    parallel.parallel = true;
    modes.emplace_back("parallel", parallel);
    for (const std::uint64_t seed : std::vector<std::uint64_t>{0, 7, 1234567, 42, UINT64_MAX}) {
      TickGraph::Settings shuffle;
      shuffle.shuffle = true;
      shuffle.seed = seed;
      modes.emplace_back("shuffle:" + std::to_string(seed), shuffle);
    }
    for (const auto& [name, settings] : modes) {
      EXPECT_EQ(RunSample(threads, &settings, kTicks, kEntities), library) << name << " with " << threads << " threads";
    }
  }
}

// Without the delta stream nothing watches the tags the sample world adds and removes,
// so its merges move thousands of rows at once and spread their column work over the
// frame workers; the world still ends as the library's runner leaves it.
TEST(TickGraphRun, LongMergesOnManyWorkersLeaveTheLibrarysWorld) {
  constexpr std::int32_t kTicks = 24;
  constexpr std::int32_t kEntities = 20000;
  const Outcome library = RunSample(16, nullptr, kTicks, kEntities, false);
  kecs::world start;
  tick_graph::sample::Build(start, kEntities);
  ASSERT_NE(library.state, tick_graph::sample::Hash(start)) << "the sample world must change";
  TickGraph::Settings parallel;
  parallel.parallel = true;
  TickGraph::Settings one_worker = parallel;
  one_worker.schedule.workers = 1;
  for (const std::int32_t threads : {3, 16}) {
    EXPECT_EQ(RunSample(threads, &parallel, kTicks, kEntities, false), library) << threads << " threads";
  }
  EXPECT_EQ(RunSample(16, &one_worker, kTicks, kEntities, false), library) << "one worker";
}

TEST(TickGraphRun, MergesUseTheGraphsWorkers) {
  kecs::world world;
  UsePool(world, 16);
  tick_graph::sample::Build(world, 10);
  TickGraph graph(world, TickGraph::Settings{});
  EXPECT_EQ(world.get_merge_threads(), 1);
  graph.Run(kTick);
  graph.Run(kTick);
  EXPECT_EQ(world.get_merge_threads(), WorkerCount(world.get<Jobs>()->scheduler) + 1);
}

struct Last {
  std::int32_t value;
};

TEST(TickGraphRun, CommandsMergeInPipelineOrderWhateverRanFirst) {
  kecs::world world;
  UsePool(world, 16);
  world.import<ecs::Phases>();
  world.component<Last>().add_trait(kecs::Singleton);
  world.set(Last{0});
  std::vector<std::int32_t> seen_order;
  for (std::int32_t i = 1; i <= 8; ++i) {
    kecs::system_builder b = world.system_builder("Set" + std::to_string(i));
    b.kind(world.id<ecs::phase::Sim>()).multi_threaded();
    b.run([i](kecs::iter& it) {
      it.world().set(Last{i});
      while (it.next()) {
      }
    });
  }
  for (const bool shuffle : {false, true}) {
    TickGraph::Settings settings;
    settings.parallel = !shuffle;
    settings.shuffle = shuffle;
    settings.seed = 99;
    TickGraph graph(world, settings);
    for (std::int32_t t = 0; t < 40; ++t) {
      world.set(Last{0});
      graph.Run(kTick);
      ASSERT_EQ(world.get<Last>()->value, 8) << "tick " << t << " shuffle " << shuffle;
    }
    ASSERT_EQ(graph.impl().ops.size(), 1u);
    if (!shuffle) {
      EXPECT_EQ(graph.impl().parallel_ops, 1);
    }
  }
}

TEST(TickGraphRun, SystemsChangedMidTickRunOnceFromTheirPosition) {
  kecs::world world;
  world.import<ecs::Phases>();
  std::vector<std::string> ran;
  auto add = [&](const char* name, kecs::entity_t phase, bool immediate) {
    kecs::system_builder b = world.system_builder(name);
    b.kind(phase).immediate(immediate);
    return b.run([&ran, name](kecs::iter& it) {
      ran.push_back(name);
      while (it.next()) {
      }
    });
  };
  const kecs::entity early = add("Early", world.id<ecs::phase::Input>(), false);
  const kecs::entity late = add("Late", world.id<ecs::phase::PostSim>(), false);
  const kecs::entity doomed = add("Doomed", world.id<ecs::phase::PostSim>(), false);
  kecs::system_builder switcher = world.system_builder("Switch");
  switcher.kind(world.id<ecs::phase::Sim>()).immediate();
  bool armed = false;
  switcher.run([&](kecs::iter& it) {
    ran.push_back("Switch");
    if (armed) {
      world.entity(late).enable();
      world.entity(early).enable();
      world.entity(doomed).disable();
      armed = false;
    }
    while (it.next()) {
    }
  });
  world.entity(late).disable();
  world.entity(early).disable();

  TickGraph graph(world, TickGraph::Settings{});
  graph.Run(kTick);
  graph.Run(kTick);
  EXPECT_EQ(graph.impl().build, 1);
  ran.clear();
  armed = true;
  graph.Run(kTick);
  // Late joins this tick after the switch; Early, placed before it, waits for the next.
  EXPECT_EQ(ran, (std::vector<std::string>{"Switch", "Late"}));
  EXPECT_EQ(graph.impl().build, 2);
  ran.clear();
  graph.Run(kTick);
  EXPECT_EQ(ran, (std::vector<std::string>{"Early", "Switch", "Late"}));
}

TEST(TickGraphLog, BuildLinesAtPowersOfTwoWithTheWorkerCount) {
  kecs::world world;
  UsePool(world, 8);  // six frame workers
  world.import<ecs::Phases>();
  kecs::system_builder b = world.system_builder("Toggle");
  b.kind(world.id<ecs::phase::Sim>());
  const kecs::entity toggle = b.run([](kecs::iter& it) {
    while (it.next()) {
    }
  });
  kecs::system_builder other = world.system_builder("Other");
  other.kind(world.id<ecs::phase::Sim>()).multi_threaded();
  other.run([](kecs::iter& it) {
    while (it.next()) {
    }
  });
  const std::streamoff from = LogSize();
  TickGraph::Settings settings;
  settings.shuffle = true;
  settings.seed = 0;
  TickGraph graph(world, settings);
  graph.Run(kTick);
  for (std::int32_t build = 1; build <= 5; ++build) {
    graph.Run(kTick);
    // Every change of the system list makes the next tick rebuild.
    if (toggle.enabled()) {
      world.entity(toggle).disable();
    } else {
      world.entity(toggle).enable();
    }
  }
  EXPECT_EQ(graph.impl().build, 5);
  EXPECT_EQ(LoggedLines("tick graph: systems in a shuffled", from),
            std::vector<std::string>{"tick graph: systems in a shuffled valid order, seed 0"});
  EXPECT_EQ(LoggedLines("tick graph (build", from),
            (std::vector<std::string>{
                "tick graph (build 1): 2 systems in 1 ops, 0 run alone, 0 ops parallel, 7 workers",
                "tick graph (build 2): 1 systems in 1 ops, 0 run alone, 0 ops parallel, 7 workers",
                "tick graph (build 4): 1 systems in 1 ops, 0 run alone, 0 ops parallel, 7 workers"}));
}

TEST(TickGraphRun, MeasuredTimesAverage) {
  struct Case {
    double stored, sample, expected;
  };
  for (const Case& c : {Case{0.0, 80.0, 80.0}, Case{50.0, 100.0, 55.0}, Case{10.0, 10.0, 10.0}}) {
    EXPECT_DOUBLE_EQ(AverageSystemTime(c.stored, c.sample), c.expected) << c.stored << " then " << c.sample;
  }
}

// The order in which eight independent systems of one op ran, tick by tick.
std::vector<std::vector<std::int32_t>> ShuffledRuns(std::uint64_t seed) {
  kecs::world world;
  world.import<ecs::Phases>();
  std::vector<std::vector<std::int32_t>> ticks;
  for (std::int32_t i = 0; i < 8; ++i) {
    kecs::system_builder b = world.system_builder("Free" + std::to_string(i));
    b.kind(world.id<ecs::phase::Sim>()).multi_threaded();
    b.run([&ticks, i](kecs::iter& it) {
      if (!ticks.empty()) ticks.back().push_back(i);
      while (it.next()) {
      }
    });
  }
  TickGraph::Settings settings;
  settings.shuffle = true;
  settings.seed = seed;
  TickGraph graph(world, settings);
  graph.Run(kTick);
  for (std::int32_t t = 0; t < 10; ++t) {
    ticks.emplace_back();
    graph.Run(kTick);
  }
  return ticks;
}

TEST(TickGraphRun, ShuffledOrdersRepeatForOneSeed) {
  const std::vector<std::int32_t> pipeline = {0, 1, 2, 3, 4, 5, 6, 7};
  for (const std::vector<std::int32_t>& tick : ShuffledRuns(0)) EXPECT_EQ(tick, pipeline);
  const auto seven = ShuffledRuns(7);
  EXPECT_EQ(seven, ShuffledRuns(7));
  bool shuffled = false;
  for (const std::vector<std::int32_t>& tick : seven) {
    EXPECT_TRUE(std::is_permutation(tick.begin(), tick.end(), pipeline.begin(), pipeline.end()));
    shuffled = shuffled || tick != pipeline;
  }
  EXPECT_TRUE(shuffled);
  // The order changes from tick to tick.
  EXPECT_NE(seven[0], seven[1]);
}

TEST(TickGraphLog, EmptyPipelineOnlyBeginsAndEndsFrames) {
  kecs::world world;
  world.import<ecs::Phases>();
  const std::streamoff from = LogSize();
  TickGraph graph(world, TickGraph::Settings{});
  EXPECT_TRUE(graph.Run(kTick));
  EXPECT_TRUE(graph.Run(kTick));
  world.quit();
  EXPECT_FALSE(graph.Run(kTick));
  EXPECT_TRUE(graph.impl().ops.empty());
  EXPECT_EQ(world.info().frame_count_total, 3);
  EXPECT_EQ(LoggedLines("tick graph (build", from),
            std::vector<std::string>{"tick graph (build 1): 0 systems in 0 ops, 0 run alone, 0 ops parallel, 1 workers"});
}

}  // namespace
}  // namespace kemlin::jobs
