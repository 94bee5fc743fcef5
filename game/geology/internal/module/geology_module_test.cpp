#include "game/geology/api/geology_module.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/datareload/api/data_reload.h"
#include "engine/datareload/tests/captured_log.h"
#include "engine/datareload/tests/checkout.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/log/api/log.h"
#include "engine/matter/api/matter_module.h"
#include "engine/matter/api/source.h"
#include "engine/matter/tests/json_buffer.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/text/api/text_file.h"
#include "game/geology/internal/module/source_state.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::geology {
namespace {

constexpr const char* kGeologyJson = "game/geology/internal/geology.json";
constexpr const char* kGeologySchema = "game/geology/internal/geology.fbs";
constexpr const char* kMatterJson = "engine/matter/internal/matter.json";
constexpr const char* kMatterSchema = "engine/matter/internal/matter.fbs";
constexpr const char* kRefused = "geology.json refused, keeping the last good rules: ";
constexpr const char* kAgain = "geology.json: compiles again";
constexpr const char* kNotSource = "geology is not the world's matter source: ";

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

std::size_t Count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

std::string Apply(kecs::world& world, const char* json_path, const std::vector<std::uint8_t>& bytes) {
  const datareload::DataFileRegistration* entry = datareload::FindDataFile(json_path);
  if (entry == nullptr) {
    ADD_FAILURE() << json_path << " is not registered";
    return "";
  }
  return entry->apply(world, std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

std::string ShippedGeology() { return matter::test::ReadSourceFile(kGeologyJson); }

// The shipped geology with one more row.
std::string GeologyWithRow(const std::string& name) {
  nlohmann::json json = nlohmann::json::parse(ShippedGeology());
  json["rows"].push_back({{"name", name}});
  return json.dump();
}

// The shipped matters with a copy of water named `name`.
std::string MattersWith(const std::string& name) {
  nlohmann::json json = nlohmann::json::parse(matter::test::ReadSourceFile(kMatterJson));
  for (const nlohmann::json& m : json["matters"]) {
    if (m["name"] == "water") {
      nlohmann::json copy = m;
      copy["name"] = name;
      json["matters"].push_back(copy);
      break;
    }
  }
  return json.dump();
}

class GeologyModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { log::Init(log::Options{}); }
  // The data roots are process-wide: later tests start from the shipped files again.
  void TearDown() override {
    kecs::world world;
    EXPECT_EQ(Apply(world, kGeologyJson, matter::test::JsonBuffer(kGeologySchema, ShippedGeology())), "");
    EXPECT_EQ(Apply(world, kMatterJson, matter::test::JsonBuffer(kMatterSchema, matter::test::ReadSourceFile(kMatterJson))), "");
  }

  static void SetSeed(kecs::world& world, ecs::WorldSeed seed) {
    ecs::RegisterWorldSeed(world);
    world.set(seed);
  }
  static const GeologySourceState& State(const kecs::world& world) { return *world.get<GeologySourceState>(); }
  static const matter::Source* Bound(const kecs::world& world) { return world.get<matter::SourceRef>()->source; }
};

TEST_F(GeologyModuleTest, ImportMakesGeologyTheMatterSourceBeforeTheFirstTick) {
  kecs::world world;
  SetSeed(world, ecs::WorldSeed{11, 0});
  world.import<matter::Matter>();
  world.import<Geology>();
  const GeologyTable* table = world.get<GeologyTable>();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->generation, 1u);
  EXPECT_EQ(table->last_error, "");
  EXPECT_EQ(table->strata.size(), 5u);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<GeologyTable>()).derived);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<GeologySourceState>()).derived);
  EXPECT_NE(world.lookup("::kemlin::geology::GeologyTable").id(), 0u);
  const kecs::entity refresh = world.lookup("::kemlin::geology::Geology::GeologyRefresh");
  const kecs::entity source = world.lookup("::kemlin::geology::Geology::GeologySource");
  ASSERT_NE(refresh.id(), 0u);
  ASSERT_NE(source.id(), 0u);
  EXPECT_TRUE(source.has(kecs::pair(world.id<ecs::After>(), refresh.id())));
  EXPECT_TRUE(source.has(kecs::pair(world.id<ecs::After>(), world.lookup("::kemlin::matter::Matter::MatterRefresh").id())));
  EXPECT_TRUE(source.has(kecs::pair(world.id<ecs::Writes>(), world.id<matter::SourceRef>())));
  EXPECT_TRUE(source.has(kecs::pair(world.id<ecs::Reads>(), world.id<ecs::WorldSeed>())));

  const matter::Source* bound = Bound(world);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound, State(world).current.get());
  // A world of generator version 0 has flat ground at 0 m: rock below, air above.
  const matter::MatterTable& matters = *world.get<matter::MatterTable>();
  const matter::MatterMix rock = matter::SampleAt(*world.get<matter::SourceRef>(), 0, -300000, 0);
  ASSERT_GE(rock.count, 2);
  EXPECT_EQ(matters.matter_names[rock.entries[0].matter], "granite");
  EXPECT_EQ(matters.matter_names[rock.entries[rock.count - 1].matter], "water");
  const matter::MatterMix air = matter::SampleAt(*world.get<matter::SourceRef>(), 0, 1, 0);
  ASSERT_EQ(air.count, 1);
  EXPECT_EQ(matters.matter_names[air.entries[0].matter], "air");

  // Ticks without changes keep the source.
  Tick(world);
  Tick(world);
  EXPECT_EQ(Bound(world), bound);
  EXPECT_EQ(world.get<GeologyTable>()->generation, 1u);
}

TEST_F(GeologyModuleTest, AMissingMatterUnbindsOnceAndAReloadedMatterTableBindsInTheSameTick) {
  kecs::world world;
  world.import<matter::Matter>();
  world.import<Geology>();
  std::weak_ptr<const GeologySource> first = State(world).current;
  ASSERT_FALSE(first.expired());

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Apply(world, kGeologyJson, matter::test::JsonBuffer(kGeologySchema, GeologyWithRow("x"))), "");
  Tick(world);
  EXPECT_EQ(Bound(world), nullptr);
  EXPECT_EQ(world.get<GeologyTable>()->generation, 2u);
  // The replaced source lives until the next rebinding.
  EXPECT_FALSE(first.expired());
  Tick(world);
  Tick(world);
  std::string log = datareload::test::CapturedLog();
  EXPECT_EQ(Count(log, std::string(kNotSource) + "geology row 'x' has no matter of that name"), 1u) << log;
  EXPECT_EQ(Bound(world), nullptr);
  EXPECT_EQ(State(world).binding_error, "geology row 'x' has no matter of that name");

  ASSERT_EQ(Apply(world, kMatterJson, matter::test::JsonBuffer(kMatterSchema, MattersWith("x"))), "");
  Tick(world);
  ASSERT_NE(Bound(world), nullptr);
  EXPECT_EQ(State(world).binding_error, "");
  EXPECT_TRUE(first.expired());
  const matter::MatterTable& matters = *world.get<matter::MatterTable>();
  EXPECT_EQ(matters.matter_names[matter::SampleAt(*world.get<matter::SourceRef>(), 0, 1, 0).entries[0].matter], "air");
}

TEST_F(GeologyModuleTest, RefusedFilesKeepTheRulesAndTheRecoveryIsLoggedOnce) {
  kecs::world world;
  world.import<matter::Matter>();
  world.import<Geology>();
  const matter::Source* bound = Bound(world);
  std::string repeated = ShippedGeology();
  const std::string sand = R"({ "name": "sand", "ph": 6, "nutrients": 0.1, "grain_mm": 0.4 },)";
  const std::size_t at = repeated.find(sand);
  ASSERT_NE(at, std::string::npos);
  repeated.insert(at, sand + "\n    ");

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Apply(world, kGeologyJson, matter::test::JsonBuffer(kGeologySchema, repeated)), "");
  Tick(world);
  nlohmann::json costly = nlohmann::json::parse(ShippedGeology());
  costly["max_noise_per_point"] = 10;
  ASSERT_EQ(Apply(world, kGeologyJson, matter::test::JsonBuffer(kGeologySchema, costly.dump())), "");
  Tick(world);
  std::string log = datareload::test::CapturedLog();
  EXPECT_EQ(Count(log, std::string(kRefused) + "row 'sand' is listed twice"), 1u) << log;
  EXPECT_EQ(Count(log,
                  std::string(kRefused) +
                      "costs 39 noise samples per point, over max_noise_per_point 10 (fewer strata, veins or halos)"),
            1u)
      << log;
  EXPECT_EQ(Count(log, kAgain), 0u) << log;
  EXPECT_EQ(world.get<GeologyTable>()->generation, 1u);
  EXPECT_EQ(world.get<GeologyTable>()->strata.size(), 5u);
  EXPECT_EQ(Bound(world), bound);

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Apply(world, kGeologyJson, matter::test::JsonBuffer(kGeologySchema, ShippedGeology())), "");
  Tick(world);
  Tick(world);
  log = datareload::test::CapturedLog();
  EXPECT_EQ(Count(log, kAgain), 1u) << log;
  EXPECT_EQ(world.get<GeologyTable>()->generation, 2u);
  EXPECT_EQ(world.get<GeologyTable>()->last_error, "");
  EXPECT_NE(Bound(world), nullptr);
}

// The real road: the reload service watches a checkout and the next tick compiles.
TEST_F(GeologyModuleTest, InACheckoutEditsAreRefusedOrCompiled) {
  namespace fs = std::filesystem;
  const testkit::TempFolder folder("kemlin-geology-");
  const fs::path checkout = folder.path();
  fs::create_directories(checkout / "game/geology/internal");
  for (const char* file : {kGeologyJson, kGeologySchema}) {
    fs::copy_file(fs::path(std::getenv("KEMLIN_SOURCE_DIR")) / file, checkout / file);
  }
  const testkit::ScopedEnv workspace("BUILD_WORKSPACE_DIRECTORY", checkout.string());
  kecs::world world;
  world.import<datareload::DataReloadModule>();
  world.import<matter::Matter>();
  world.import<Geology>();
  const auto frame = [&] {
    world.run_pipeline(ecs::FramePipeline(world), 0.016f);
    Tick(world);
  };
  const auto error = [&] { return world.get<GeologyTable>()->last_error; };
  datareload::test::RunFramesFor(frame, std::chrono::milliseconds(1500));
  const std::uint32_t generation = world.get<GeologyTable>()->generation;

  std::string repeated = ShippedGeology();
  const std::string sand = R"({ "name": "sand", "ph": 6, "nutrients": 0.1, "grain_mm": 0.4 },)";
  repeated.insert(repeated.find(sand), sand + "\n    ");
  std::string costly = ShippedGeology();
  costly.insert(costly.find('{') + 1, "\n  \"max_noise_per_point\": 10,");

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(text::WriteTextFileReplacing((checkout / kGeologyJson).string(), repeated), "");
  EXPECT_TRUE(datareload::test::RunFramesUntil(frame, [&] { return error() == "row 'sand' is listed twice"; }));
  ASSERT_EQ(text::WriteTextFileReplacing((checkout / kGeologyJson).string(), costly), "");
  EXPECT_TRUE(datareload::test::RunFramesUntil(frame, [&] { return error().starts_with("costs 39"); }));
  ASSERT_EQ(text::WriteTextFileReplacing((checkout / kGeologyJson).string(), ShippedGeology()), "");
  EXPECT_TRUE(datareload::test::RunFramesUntil(frame, [&] { return error().empty(); }));
  datareload::test::RunFramesFor(frame, std::chrono::milliseconds(200));
  const std::string log = datareload::test::CapturedLog();
  EXPECT_EQ(Count(log, std::string(kRefused) + "row 'sand' is listed twice"), 1u) << log;
  EXPECT_EQ(Count(log,
                  std::string(kRefused) +
                      "costs 39 noise samples per point, over max_noise_per_point 10 (fewer strata, veins or halos)"),
            1u)
      << log;
  EXPECT_EQ(Count(log, kAgain), 1u) << log;
  EXPECT_EQ(world.get<GeologyTable>()->generation, generation + 1);
}

TEST_F(GeologyModuleTest, ASnapshotWithAnotherSeedRebindsAtTheNextTick) {
  kecs::world world;
  SetSeed(world, ecs::WorldSeed{1, 0});
  world.import<matter::Matter>();
  world.import<Geology>();
  Tick(world);
  const serialize::Snapshot saved = serialize::SaveSnapshot(world, serialize::kSelectAll);
  const matter::Source* one = Bound(world);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(static_cast<const GeologySource*>(one)->Seeds(), DeriveGeologySeeds(1));

  world.set(ecs::WorldSeed{2, 0});
  Tick(world);
  const matter::Source* two = Bound(world);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(two, one);
  EXPECT_EQ(static_cast<const GeologySource*>(two)->Seeds(), DeriveGeologySeeds(2));

  serialize::RestoreSnapshot(world, saved, serialize::kSelectAll);
  ASSERT_EQ(world.get<ecs::WorldSeed>()->seed, 1u);
  EXPECT_EQ(Bound(world), two);  // not before the next tick
  Tick(world);
  const matter::Source* three = Bound(world);
  EXPECT_NE(three, two);
  EXPECT_EQ(static_cast<const GeologySource*>(three)->Seeds(), DeriveGeologySeeds(1));

  // The same seed with an unchanged matter table keeps the source.
  serialize::RestoreSnapshot(world, saved, serialize::kSelectAll);
  Tick(world);
  EXPECT_EQ(Bound(world), three);
}

TEST_F(GeologyModuleTest, TeardownClearsTheReferenceBeforeTheSourceGoes) {
  struct Probe {
    const matter::Source* seen = reinterpret_cast<const matter::Source*>(1);
    bool alive = false;
  };
  auto probe = std::make_shared<Probe>();
  {
    kecs::world world;
    world.import<matter::Matter>();
    world.import<Geology>();
    ASSERT_NE(Bound(world), nullptr);
    std::weak_ptr<const GeologySource> source = State(world).current;
    // Made after the module's observer, so it runs after it.
    world.observer<const GeologySourceState>("Probe").event(kecs::OnRemove).each(
        [probe, source](kecs::entity e, const GeologySourceState&) {
          probe->seen = e.world().get<matter::SourceRef>()->source;
          probe->alive = !source.expired();
        });
  }
  EXPECT_EQ(probe->seen, nullptr);
  EXPECT_TRUE(probe->alive);

  kecs::world world;
  world.import<matter::Matter>();
  world.import<Geology>();
  std::weak_ptr<const GeologySource> source = State(world).current;
  world.remove<GeologySourceState>();
  EXPECT_EQ(Bound(world), nullptr);
  EXPECT_TRUE(source.expired());
}

TEST_F(GeologyModuleTest, WithoutAMatterTableOrASourceReferenceNothingIsBound) {
  {
    kecs::world world;  // no matter module: no SourceRef singleton
    world.import<Geology>();
    Tick(world);
    EXPECT_EQ(world.get<GeologyTable>()->generation, 1u);
    EXPECT_EQ(world.get<matter::SourceRef>(), nullptr);
    EXPECT_FALSE(State(world).bound);
  }
  kecs::world world;  // a reference but no table: the reference keeps its value
  ecs::SetSingleton(ecs::Register<matter::SourceRef>(world));
  const auto* marker = reinterpret_cast<const matter::Source*>(&world);
  world.set(matter::SourceRef{marker});
  world.import<Geology>();
  Tick(world);
  EXPECT_EQ(Bound(world), marker);
  EXPECT_FALSE(State(world).bound);
}

TEST(GeologyBinding, RulesWithoutRowsBindAndEveryRowNeedsItsMatter) {
  matter::MatterTable matters;
  matters.matter_names = {"air", "granite", "water"};
  GeologyTable rules;
  RowMatterMap map;
  map.fill(kNoRow);
  EXPECT_EQ(MapRowsToMatters(rules, matters, map), "");
  for (const std::uint16_t m : map) EXPECT_EQ(m, kNoRow);

  rules.row_names = {"water", "granite"};
  EXPECT_EQ(MapRowsToMatters(rules, matters, map), "");
  EXPECT_EQ(map[0], 2);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(map[2], kNoRow);
  rules.row_names.push_back("Granite");  // exact bytes only
  EXPECT_EQ(MapRowsToMatters(rules, matters, map), "geology row 'Granite' has no matter of that name");
  EXPECT_EQ(MapRowsToMatters(rules, matter::MatterTable{}, map), "geology row 'water' has no matter of that name");

  // Rebind: a table without rows binds; unchanged keys keep the source; the replaced source
  // stays one rebinding.
  log::Init(log::Options{});
  GeologySourceState state;
  const matter::Source* ref = nullptr;
  GeologyTable empty;
  empty.generation = 1;
  matters.generation = 1;
  Rebind(state, empty, &matters, ecs::WorldSeed{3, 0}, ref);
  ASSERT_NE(ref, nullptr);
  const matter::Source* first = ref;
  std::weak_ptr<const GeologySource> weak = state.current;
  Rebind(state, empty, &matters, ecs::WorldSeed{3, 0}, ref);
  EXPECT_EQ(ref, first);
  Rebind(state, empty, nullptr, ecs::WorldSeed{4, 0}, ref);  // no matter table: nothing changes
  EXPECT_EQ(ref, first);
  EXPECT_EQ(state.seed, 3u);
  matters.content_hash = 99;
  Rebind(state, empty, &matters, ecs::WorldSeed{3, 0}, ref);
  EXPECT_NE(ref, nullptr);
  EXPECT_NE(ref, first);
  EXPECT_FALSE(weak.expired());
  Rebind(state, empty, &matters, ecs::WorldSeed{3, 7}, ref);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace kemlin::geology
