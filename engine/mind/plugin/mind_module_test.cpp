// The mind module in a world: import and the first tick, minds.json refused and mended
// (also through a reload in a source checkout), and the same choices, moods and schedules
// whatever the creation order, the worker count or a save and restore in the middle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/datareload/tests/apply.h"
#include "engine/datareload/api/data_reload.h"
#include "engine/datareload/tests/captured_log.h"
#include "engine/datareload/tests/checkout.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/plugin/jobs_module.h"
#include "engine/log/api/log.h"
#include "engine/matter/tests/json_buffer.h"
#include "engine/mind/api/mind.h"
#include "engine/mind/internal/scratch.h"
#include "engine/relevance/api/relevance.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/state_store.h"
#include "engine/text/api/fnv1a.h"
#include "engine/text/api/text_file.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::mind {
namespace {

constexpr const char* kJson = "engine/mind/internal/minds.json";
constexpr const char* kSchema = "engine/mind/internal/minds.fbs";
constexpr const char* kRefused = "minds.json refused, keeping the last good rows: ";

std::string Apply(std::span<const std::uint8_t> bytes) { return datareload::test::ApplyDataFile(kJson, bytes); }

void RestoreBuiltIn() { datareload::test::RestoreBuiltInDataFile(kJson); }

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

std::size_t Count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// The shipped file with an eleventh to seventeenth drive added.
std::string WithDrives(std::string json, int extra) {
  const std::string anchor = "\"drives\": [";
  const std::size_t at = json.find(anchor);
  EXPECT_NE(at, std::string::npos);
  std::string drives;
  for (int i = 0; i < extra; ++i) drives += "{ \"name\": \"extra" + std::to_string(i) + "\" },";
  json.insert(at + anchor.size(), drives);
  return json;
}

class MindModule : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Init(log::Options{});
    RestoreBuiltIn();
  }
  void TearDown() override { RestoreBuiltIn(); }
};

TEST_F(MindModule, ImportAndFirstTick) {
  kecs::world world;
  world.import<Minds>();
  const kecs::entity e = world.entity().add<Mind>();
  EXPECT_TRUE(e.has<relevance::Relevant>());
  EXPECT_EQ(Temperament{}.reactivity, 65536);
  EXPECT_EQ(Advert{}.range_m, 100.0f);
  EXPECT_EQ(Advert{}.count, 0);
  EXPECT_EQ(world.get<DriveKeys>()->count, 0);
  EXPECT_EQ(world.lookup("::kemlin::mind::Minds::MindClock").id(), world.id<MindClock>());
  EXPECT_EQ(world.lookup("::kemlin::mind::Minds::DriveKeys").id(), world.id<DriveKeys>());
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<MindClock>()).persistent);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<DriveKeys>()).derived);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<Advert>()).derived);
  EXPECT_EQ(ecs::TraitsOf(world, world.id<Mood>()).scope, 3);
  EXPECT_EQ(ecs::TraitsOf(world, world.id<Choice>()).scope, 3);

  Tick(world);
  const DriveKeys& keys = *world.get<DriveKeys>();
  EXPECT_EQ(keys.count, 6);
  EXPECT_EQ(keys.version, 1u);
  const char* names[] = {"thirst", "hunger", "rest", "warmth", "safety", "company"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(keys.keys[i], text::Fnv1a64(names[i])) << i;
    EXPECT_EQ(DriveIndex(keys, names[i]), i);
  }
  for (int i = 6; i < 16; ++i) EXPECT_EQ(keys.keys[i], 0u);
  EXPECT_EQ(DriveIndex(keys, "glory"), -1);
  EXPECT_EQ(world.get<MindClock>()->ticks, 1u);
  Tick(world);
  EXPECT_EQ(world.get<MindClock>()->ticks, 2u);
  EXPECT_EQ(world.get<DriveKeys>()->version, 1u);
}

TEST_F(MindModule, AnEarlierMindClockIsKept) {
  kecs::world world;
  RegisterMindComponents(world);
  world.set(MindClock{41});
  world.import<Minds>();
  EXPECT_EQ(world.get<MindClock>()->ticks, 41u);
  Tick(world);
  EXPECT_EQ(world.get<MindClock>()->ticks, 42u);
}

TEST_F(MindModule, ASnapshotWithoutAClockStartsItAgain) {
  kecs::world source;
  const serialize::Snapshot empty = serialize::SaveSnapshot(source, serialize::kSelectAll);
  kecs::world world;
  world.import<Minds>();
  Tick(world);
  Tick(world);
  serialize::RestoreSnapshot(world, empty, serialize::kSelectAll);
  EXPECT_EQ(world.get<MindClock>(), nullptr);
  const kecs::entity mind = world.entity()
                                .set(ecs::AssignedStableId(64))
                                .set(ecs::Position{})
                                .add<Mind>()
                                .set(DriveInputs{})
                                .set(Mood{})
                                .set(Temperament{})
                                .set(Thinker{})
                                .set(Choice{});
  Tick(world);
  ASSERT_NE(world.get<MindClock>(), nullptr);
  EXPECT_EQ(world.get<MindClock>()->ticks, 1u);
  EXPECT_EQ(mind.get<Thinker>()->next_tick, 0u);  // no clock to think by in that tick
  Tick(world);
  EXPECT_EQ(world.get<MindClock>()->ticks, 2u);
  EXPECT_EQ(mind.get<Choice>()->tick, 2u);
}

TEST_F(MindModule, ARefusedTableKeepsTheLastGoodRows) {
  kecs::world world;
  world.import<Minds>();
  Tick(world);
  const std::vector<std::uint8_t> none;
  EXPECT_EQ(Apply(none), "empty file");
  EXPECT_EQ(Apply(std::vector<std::uint8_t>(11, 0)), "not a valid buffer of the schema");

  ::testing::internal::CaptureStderr();
  const std::string shipped = matter::test::ReadSourceFile(kJson);
  ASSERT_EQ(Apply(matter::test::JsonBuffer(kSchema, WithDrives(shipped, 11))), "");
  Tick(world);
  Tick(world);
  std::string log = datareload::test::CapturedLog();
  EXPECT_EQ(Count(log, std::string(kRefused) + "more than 16 drives"), 1u) << log;
  EXPECT_EQ(world.get<DriveKeys>()->version, 1u);
  EXPECT_EQ(world.get<DriveKeys>()->count, 6);
  EXPECT_EQ(world.get<internal::Scratch>()->rows.drives.size(), 6u);

  ASSERT_EQ(Apply(matter::test::JsonBuffer(kSchema, WithDrives(shipped, 10))), "");
  Tick(world);
  EXPECT_EQ(world.get<DriveKeys>()->version, 2u);
  EXPECT_EQ(world.get<DriveKeys>()->count, 16);
  EXPECT_EQ(world.get<DriveKeys>()->keys[15], text::Fnv1a64("company"));
}

TEST_F(MindModule, AReloadInASourceCheckout) {
  namespace fs = std::filesystem;
  testkit::TempFolder folder{"kemlin-minds-checkout-"};
  const fs::path source = std::getenv("KEMLIN_SOURCE_DIR");
  const fs::path dir = folder.path() / "engine/mind/internal";
  fs::create_directories(dir);
  for (const char* name : {"minds.json", "minds.fbs"}) fs::copy_file(source / "engine/mind/internal" / name, dir / name);
  testkit::ScopedEnv checkout("BUILD_WORKSPACE_DIRECTORY", folder.path().string());

  kecs::world world;
  world.import<datareload::DataReloadModule>();
  world.import<Minds>();
  const auto frame = [&world] {
    world.run_pipeline(ecs::FramePipeline(world), 0.016f);
    world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64);
  };
  frame();
  ASSERT_EQ(world.get<DriveKeys>()->version, 1u);
  datareload::test::RunFramesFor(frame, std::chrono::milliseconds(1500));

  const std::string path = (dir / "minds.json").string();
  const std::string shipped = text::ReadTextFile(path).value_or("");
  const config::MindTable* first = world.get<internal::Scratch>()->source_root;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(text::WriteTextFileReplacing(path, WithDrives(shipped, 11)), "");
  const bool compiled = datareload::test::RunFramesUntil(
      frame, [&world, first] { return world.get<internal::Scratch>()->source_root != first; });
  datareload::test::RunFramesFor(frame, std::chrono::milliseconds(200));
  const std::string log = datareload::test::CapturedLog();
  ASSERT_TRUE(compiled) << log;
  EXPECT_EQ(Count(log, "data reload: engine/mind/internal/minds.json applied"), 1u) << log;
  EXPECT_EQ(Count(log, std::string(kRefused) + "more than 16 drives"), 1u) << log;
  EXPECT_EQ(world.get<DriveKeys>()->version, 1u);

  ASSERT_EQ(text::WriteTextFileReplacing(path, WithDrives(shipped, 1)), "");
  ASSERT_TRUE(datareload::test::RunFramesUntil(frame, [&world] { return world.get<DriveKeys>()->version == 2; }));
  EXPECT_EQ(world.get<DriveKeys>()->count, 7);
}

// --- The same outcome on every run ----------------------------------------------------

constexpr int kMinds = 10000;
constexpr int kAdverts = 1000;
constexpr int kTicks = 40;

struct Outcome {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::uint8_t>> minds;
  std::uint64_t hash = 0;
  std::uint64_t thinks = 0;
  bool operator==(const Outcome& other) const { return minds == other.minds && hash == other.hash; }
};

template <class T>
void Append(std::vector<std::uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

Advert AdvertOf(int j) {
  Advert advert;
  advert.count = static_cast<std::uint8_t>(1 + j % 4);
  for (int k = 0; k < 4; ++k) {
    advert.drives[k] = static_cast<std::uint8_t>((j + 3 * k) % 7);  // 6: no such drive
    advert.amounts[k] = (j * 1237 + k * 7919) % 65537;
  }
  advert.range_m = static_cast<float>(60 + j % 90);
  return advert;
}

void SetAdverts(const kecs::world& world) {
  for (int j = 0; j < kAdverts; ++j) {
    kecs::entity e = ecs::FindByStableId(world, ecs::AssignedStableId(100000 + j));
    e.set(AdvertOf(j));
  }
  for (int i = 0; i < kMinds; i += 50) ecs::FindByStableId(world, ecs::AssignedStableId(i + 1)).set(AdvertOf(i));
}

void Populate(const kecs::world& world, std::uint64_t creation_seed) {
  std::vector<int> order(kMinds + kAdverts);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937_64 random(creation_seed);
  std::shuffle(order.begin(), order.end(), random);
  for (const int n : order) {
    if (n >= kMinds) {
      const int j = n - kMinds;
      world.entity()
          .set(ecs::AssignedStableId(100000 + j))
          .set(ecs::Position{static_cast<double>(j % 37) * 8.0, 0, static_cast<double>(j / 37) * 11.0});
      continue;
    }
    const int i = n;
    DriveInputs inputs;
    for (int d = 0; d < 6; ++d) inputs.deficit[d] = (i * 7919 + d * 104729) % 65537;
    Mood mood;
    mood.stress = (i * 31) % 65536;
    mood.valence = (i * 17) % 131072 - 65536;
    Thinker thinker;
    thinker.every = static_cast<std::uint16_t>(i % 8 == 0 ? 1 : (i % 8 == 1 ? 3 : 0));
    world.entity()
        .set(ecs::AssignedStableId(i + 1))
        .set(ecs::Position{static_cast<double>(i % 100) * 3.0, 0, static_cast<double>(i / 100) * 3.0})
        .add<Mind>()
        .set(inputs)
        .set(mood)
        .set(Temperament{})
        .set(thinker)
        .set(Choice{});
  }
  SetAdverts(world);
}

void ImportAll(kecs::world& world, std::int32_t threads) {
  if (threads > 0) {
    world.set(jobs::PoolSettings{threads, nullptr, false});
    world.import<jobs::JobsModule>();
  }
  world.import<Minds>();
  ecs::RegisterWorldSeed(world);
  world.set(ecs::WorldSeed{0x5eed, 1});
}

Outcome Collect(const kecs::world& world) {
  Outcome out;
  world.each<const ecs::StableId, const Mood, const Thinker, const Choice>(
      [&out](const ecs::StableId& id, const Mood& mood, const Thinker& thinker, const Choice& choice) {
        std::vector<std::uint8_t>& bytes = out.minds[{id.hi, id.lo}];
        Append(bytes, mood.valence);
        Append(bytes, mood.stress);
        Append(bytes, mood.settled_tick);
        Append(bytes, thinker.next_tick);
        Append(bytes, choice.target);
        Append(bytes, choice.score);
        Append(bytes, choice.drive);
        Append(bytes, choice.why_count);
        for (std::size_t j = 0; j < kMaxWhy; ++j) {
          Append(bytes, choice.why_target[j]);
          Append(bytes, choice.why_score[j]);
        }
        Append(bytes, choice.tick);
        if (!choice.target.IsNone()) ++out.thinks;
      });
  out.hash = serialize::HashState(world, serialize::kSelectAll);
  return out;
}

Outcome RunWorld(std::uint64_t creation_seed, std::int32_t threads, int restore_at = -1) {
  auto world = std::make_unique<kecs::world>();
  ImportAll(*world, threads);
  Populate(*world, creation_seed);
  std::unique_ptr<jobs::TickGraph> graph;
  const auto make_graph = [&] {
    if (threads > 0) graph = std::make_unique<jobs::TickGraph>(*world, jobs::TickGraph::Settings{});
  };
  make_graph();
  for (int tick = 0; tick < kTicks; ++tick) {
    if (tick == restore_at) {
      const serialize::Snapshot snapshot = serialize::SaveSnapshot(*world, serialize::kSelectAll);
      graph.reset();
      world = std::make_unique<kecs::world>();
      ImportAll(*world, threads);
      serialize::RestoreSnapshot(*world, snapshot, serialize::kSelectAll);
      SetAdverts(*world);  // adverts are derived: their owners set them again
      make_graph();
    }
    if (graph) {
      graph->Run(1.0f / 64);
    } else {
      Tick(*world);
    }
  }
  graph.reset();
  return Collect(*world);
}

TEST_F(MindModule, TheSameChoicesOnEveryRun) {
  const Outcome reference = RunWorld(1, 0);
  ASSERT_EQ(reference.minds.size(), static_cast<std::size_t>(kMinds));
  // The case exercises what it claims: most minds chose something.
  EXPECT_GT(reference.thinks, static_cast<std::uint64_t>(kMinds / 4));
  EXPECT_TRUE(RunWorld(77, 0) == reference) << "creation order";
  EXPECT_TRUE(RunWorld(5, 3) == reference) << "one worker";
  EXPECT_TRUE(RunWorld(9, 18) == reference) << "sixteen workers";
  EXPECT_TRUE(RunWorld(11, 0, kTicks / 2) == reference) << "saved and restored";
  EXPECT_TRUE(RunWorld(13, 18, kTicks / 2 + 1) == reference) << "saved and restored on sixteen workers";
}

}  // namespace
}  // namespace kemlin::mind
