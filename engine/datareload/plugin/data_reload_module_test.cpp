#include "engine/datareload/api/data_reload.h"

#include "engine/datareload/api/data_binding.h"
#include "engine/datareload/internal/reloader.h"
#include "engine/datareload/tests/checkout.h"
#include "engine/datareload/tests/testdata/quality_data_file.h"
#include "engine/datareload/tests/testdata/sample_data_file.h"
#include "engine/ecs/api/phases.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"
#include "libs/testkit/api/testkit.h"
#include "libs/kecs/api/meta.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kemlin::devui {
struct DevUiSettings {
  bool visible = true;
};
}  // namespace kemlin::devui

namespace kemlin::quality {
struct ActiveTier {
  std::uint8_t tier = 0;
};
}  // namespace kemlin::quality

namespace kemlin::datareload {
namespace {

namespace fs = std::filesystem;
namespace t = kemlin::datareload::test;

constexpr const char* kSampleJson = "engine/datareload/tests/testdata/sample.json";
constexpr const char* kQualityJson = "engine/datareload/tests/testdata/quality.json";
constexpr const char* kSampleRoot = "data.datareload.tests.testdata.sample";

using test::CapturedLog;

// One frame: the frame pipeline, whose first phase holds the module's systems.
void Frame(const kecs::world& world) { world.run_pipeline(ecs::FramePipeline(world), 0.016f); }

ReloaderImpl& TheReloader(const kecs::world& world) {
  return *static_cast<ReloaderImpl*>(world.get<Service>()->reloader);
}

TEST(ModuleOfDataPath, CutsAtInternalThenApiThenTests) {
  const std::pair<const char*, const char*> cases[] = {
      {"engine/control/internal/tuning.json", "engine/control"},
      {"game/ai/internal/brains.json", "game/ai"},
      {"engine/x/api/y/internal/z.json", "engine/x/api/y"},
      {"engine/x/api/z.json", "engine/x"},
      {"engine/x/tests/z.json", "engine/x"},
      {"a/b/c.json", "a/b"},
      {"/internal/", ""},
      {"top.json", ""},
      {"", ""},
  };
  for (const auto& [path, module] : cases) EXPECT_EQ(ModuleOfDataPath(path), module) << path;
}

class DataReloadModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Init(log::Options{});
  }
  void TearDown() override { SetHeapAllocationCounter(nullptr); }

  static bool RunFramesUntil(const kecs::world& world, const std::function<bool()>& done) {
    return test::RunFramesUntil([&] { Frame(world); }, done);
  }
  static void RunFramesFor(const kecs::world& world, std::chrono::milliseconds span) {
    test::RunFramesFor([&] { Frame(world); }, span);
  }
  // Frames until the reloader applies something. The data bindings are the process's and
  // keep what earlier tests (or repeats) applied, so their values cannot tell.
  static std::vector<AppliedData> RunFramesUntilApplied(const kecs::world& world) {
    std::vector<AppliedData> applied;
    test::RunFramesUntil([&] { Frame(world); },
                         [&] {
                           for (AppliedData& data : TheReloader(world).TakeApplied()) applied.push_back(std::move(data));
                           return !applied.empty();
                         });
    return applied;
  }

  testkit::TempFolder folder_{"kemlin-module-checkout-"};
  const fs::path checkout_ =
      test::CopyTestData(folder_, {"common.fbs", "sample.fbs", "sample.json", "quality.fbs", "quality.json"});
};

TEST_F(DataReloadModuleTest, InACheckoutEditedFilesAreAppliedAndBrokenOnesRefused) {
  testkit::ScopedEnv workspace("BUILD_WORKSPACE_DIRECTORY", checkout_.string());
  kecs::world world;
  world.import<DataReloadModule>();
  EXPECT_TRUE(GetDataFileRegistry().closed);
  EXPECT_TRUE(GetQualityFileRegistry().closed);
  EXPECT_NE(world.lookup("::kemlin::datareload::DataReloadModule::ApplyChangedData").id(), 0u);
  EXPECT_EQ(world.lookup("::kemlin::datareload::DataReloadModule::ExposeEmbeddedData").id(), 0u);
  // Every registered file is watched and its values are tunable from the start.
  ReloaderImpl& reloader = TheReloader(world);
  ASSERT_EQ(reloader.files.size(), 2u);
  EXPECT_EQ(reloader.files[0].json_path, kQualityJson);
  EXPECT_EQ(reloader.files[1].json_path, kSampleJson);
  EXPECT_NE(reloader.files[1].tunables, nullptr);
  EXPECT_NE(world.lookup(kSampleRoot).id(), 0u);
  EXPECT_TRUE(world.get<DataBoot>()->entries.empty());

  // An edit made before the first poll would be taken for the state the game started with.
  const float started_with = t::SampleData()->speed();
  ASSERT_TRUE(RunFramesUntil(world, [&] { return reloader.files[1].seen; }));
  EXPECT_EQ(t::SampleData()->speed(), started_with);
  EXPECT_TRUE(reloader.TakeApplied().empty());

  const std::string file = (checkout_ / kSampleJson).string();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(text::WriteTextFileReplacing(file, "{ speed: 11, count: 3 }"), "");
  const std::vector<AppliedData> applied = RunFramesUntilApplied(world);
  std::string log = CapturedLog();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].json_path, kSampleJson);
  EXPECT_EQ(t::SampleData()->speed(), 11.0f);
  EXPECT_NE(log.find(std::string("data reload: ") + kSampleJson + " applied"), std::string::npos) << log;
  EXPECT_EQ(t::SampleData()->count(), 3);

  ASSERT_EQ(text::WriteTextFileReplacing(file, "{ speed: 12, count: 3, colour: 1 }"), "");
  log.clear();
  for (int second = 0; second < 30 && log.find("keeping") == std::string::npos; ++second) {
    ::testing::internal::CaptureStderr();
    RunFramesFor(world, std::chrono::milliseconds(1000));
    log += CapturedLog();
  }
  EXPECT_NE(log.find("unknown field: colour"), std::string::npos) << log;
  EXPECT_NE(log.find("; keeping the data the game has"), std::string::npos) << log;
  EXPECT_EQ(t::SampleData()->speed(), 11.0f);
}

TEST_F(DataReloadModuleTest, AnElementAddedWhileRunningBecomesATunableWithItsValue) {
  testkit::ScopedEnv workspace("BUILD_WORKSPACE_DIRECTORY", checkout_.string());
  kecs::world world;
  world.import<DataReloadModule>();
  ReloaderImpl& reloader = TheReloader(world);
  ASSERT_TRUE(RunFramesUntil(world, [&] { return reloader.files[1].seen; }));

  const std::string file = (checkout_ / kSampleJson).string();
  std::string text = text::ReadTextFile(file).value_or("");
  const std::size_t at = text.find("{ name: \"food\" }");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, "{ name: \"salt\", max: 9 }, ");
  ASSERT_EQ(text::WriteTextFileReplacing(file, text), "");
  ASSERT_EQ(RunFramesUntilApplied(world).size(), 1u);
  ASSERT_NE(t::SampleData()->stocks(), nullptr);
  EXPECT_EQ(t::SampleData()->stocks()->size(), 3u);

  // The new element's component was made inside the frame's systems.
  const kecs::entity salt = world.lookup(std::string(kSampleRoot) + ".stocks.salt");
  ASSERT_NE(salt.id(), 0u);
  const void* value = salt.get(salt.id());
  ASSERT_NE(value, nullptr);
  kecs::meta::cursor cursor(world, salt.id(), const_cast<void*>(value));
  ASSERT_TRUE(cursor.seek("max").ok());
  EXPECT_EQ(cursor.get_int().value(), 9);
}

TEST_F(DataReloadModuleTest, OutsideACheckoutBuiltInDataBecomesTunableOnlyWithTheDeveloperOverlay) {
  {
    kecs::world plain;
    plain.import<DataReloadModule>();
    EXPECT_NE(plain.lookup("::kemlin::datareload::DataReloadModule::ExposeEmbeddedData").id(), 0u);
    ASSERT_EQ(TheReloader(plain).files.size(), 2u);
    EXPECT_EQ(TheReloader(plain).files[1].source, nullptr);
    Frame(plain);
    plain.set(kemlin::devui::DevUiSettings{});
    Frame(plain);  // too late: only the first frame looks
    EXPECT_EQ(plain.lookup(kSampleRoot).id(), 0u);
  }

  kecs::world world;
  world.set(kemlin::devui::DevUiSettings{});
  world.import<DataReloadModule>();
  Frame(world);
  const kecs::entity sample = world.lookup(kSampleRoot);
  ASSERT_NE(sample.id(), 0u);

  // A tuned value reaches the module through the rebuilt built-in buffer.
  kecs::meta::cursor cursor(world, sample.id(), world.entity(sample.id()).get_mut(sample.id()));
  ASSERT_TRUE(cursor.seek("speed").ok());
  ASSERT_TRUE(cursor.set_float(8.5).ok());
  world.entity(sample.id()).modified(sample.id());
  Frame(world);
  EXPECT_EQ(t::SampleData()->speed(), 8.5f);
  const std::vector<AppliedData> applied = TheReloader(world).TakeApplied();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].json_path, kSampleJson);
}

TEST_F(DataReloadModuleTest, QualityReloadsReselectRowsAndWatchFileNeedsTheModule) {
  kecs::world without;
  bool called = false;
  WatchFile(without, "game/ai/internal/brains.json", "game/ai/internal/brains.fbs",
            [&](World&, std::span<const std::byte>) {
              called = true;
              return std::string();
            });
  EXPECT_FALSE(called);

  kecs::world world;
  world.set(kemlin::quality::ActiveTier{2});
  int reselections = 0;
  world.observer<kemlin::quality::ActiveTier>().event(kecs::OnSet).each(
      [&](kemlin::quality::ActiveTier&) { ++reselections; });
  world.import<DataReloadModule>();
  WatchFile(world, "game/ai/internal/brains.json", "game/ai/internal/brains.fbs",
            [](World&, std::span<const std::byte>) { return std::string("brains"); });
  ASSERT_EQ(TheReloader(world).files.size(), 3u);
  EXPECT_EQ(TheReloader(world).ApplyData(world, "game/ai/internal/brains.json", {}), "brains");

  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<t::Row>> rows = {t::CreateRow(builder, 0, 5)};
  builder.Finish(t::CreateQuality(builder, builder.CreateVector(rows)));
  const std::vector<std::uint8_t> good(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
  builder.Clear();
  builder.Finish(t::CreateQuality(builder, builder.CreateVector(std::vector<flatbuffers::Offset<t::Row>>{})));
  const std::vector<std::uint8_t> empty(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());

  const int before = reselections;
  EXPECT_EQ(TheReloader(world).ApplyData(world, kQualityJson, std::as_bytes(std::span(empty))), "no tiers");
  EXPECT_EQ(reselections, before);
  EXPECT_EQ(TheReloader(world).ApplyData(world, kQualityJson, std::as_bytes(std::span(good))), "");
  EXPECT_EQ(reselections, before + 1);
  EXPECT_EQ(FindTierRow<t::Row>(t::QualityData(), 2)->value(), 5);
}

TEST_F(DataReloadModuleTest, DataBootSumsTheCostOfEachModulesFiles) {
  SetHeapAllocationCounter([]() -> std::int64_t {
    static std::int64_t count = 0;
    return count += 3;
  });
  kecs::world world;
  world.import<DataReloadModule>();
  const DataBoot* boot = world.get<DataBoot>();
  ASSERT_NE(boot, nullptr);
  ASSERT_EQ(boot->entries.size(), 1u);  // quality files are not counted
  EXPECT_EQ(boot->entries[0].module, "engine/datareload");
  EXPECT_EQ(boot->entries[0].heap_allocations, 3);
}

}  // namespace
}  // namespace kemlin::datareload
