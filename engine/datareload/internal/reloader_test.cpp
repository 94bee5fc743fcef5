#include "engine/datareload/internal/reloader.h"

#include "engine/datareload/tests/checkout.h"
#include "engine/datareload/tests/fake_data_world.h"
#include "engine/datareload/tests/testdata/sample_embedded.h"
#include "engine/datareload/tests/testdata/sample_generated.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace kemlin::datareload {
namespace {

namespace fs = std::filesystem;
namespace t = kemlin::datareload::test;

constexpr const char* kJson = "engine/datareload/tests/testdata/sample.json";
constexpr const char* kSchema = "engine/datareload/tests/testdata/sample.fbs";

using test::CapturedLog;

World& NoWorld() {
  alignas(16) static unsigned char storage[16];
  return *reinterpret_cast<World*>(storage);
}

// A module's view of its data: the speeds it was handed, refusing buffers it cannot verify.
struct FakeModule {
  std::vector<float> speeds;
  ApplyFunction Apply() {
    return [this](World&, std::span<const std::byte> bytes) -> std::string {
      flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      if (!t::VerifySampleBuffer(verifier)) return "not a valid buffer of the schema";
      speeds.push_back(t::GetSample(bytes.data())->speed());
      return {};
    };
  }
};

class ReloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Init(log::Options{});
  }

  void WriteJson(const std::string& text) {
    ASSERT_EQ(text::WriteTextFileReplacing((checkout_ / kJson).string(), text), "");
  }

  // A frame of the reloader is one ApplyChanged.
  static bool RunFramesUntil(ReloaderImpl& reloader, const std::function<bool()>& done) {
    return test::RunFramesUntil([&] { reloader.ApplyChanged(NoWorld()); }, done);
  }
  static void RunFramesFor(ReloaderImpl& reloader, std::chrono::milliseconds span) {
    test::RunFramesFor([&] { reloader.ApplyChanged(NoWorld()); }, span);
  }

  testkit::TempFolder folder_{"kemlin-checkout-"};
  const fs::path checkout_ = test::CopyTestData(folder_, {"common.fbs", "sample.fbs", "sample.json"});
  testkit::ScopedEnv workspace_{"BUILD_WORKSPACE_DIRECTORY", checkout_.string()};
};

TEST(BuildWorkspaceDirectory, EmptyUnlessTheVariableNamesAFolder) {
  struct Case {
    const char* value;  // null: unset
    const char* expected;
  };
  const Case cases[] = {{nullptr, ""}, {"", ""}, {"/src/kemlin", "/src/kemlin"}};
  for (const Case& c : cases) {
    testkit::ScopedEnv variable("BUILD_WORKSPACE_DIRECTORY",
                             c.value != nullptr ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(BuildWorkspaceDirectory(), c.expected);
  }
  const std::unique_ptr<ReloaderImpl> reloader = MakeReloader("/src/kemlin", 1);
  ASSERT_NE(reloader, nullptr);
  EXPECT_EQ(reloader->root, "/src/kemlin");
  EXPECT_EQ(reloader->poll_seconds, 1);
  EXPECT_TRUE(reloader->files.empty());
  EXPECT_TRUE(reloader->applied.empty());
  EXPECT_EQ(reloader->world, nullptr);
  EXPECT_FALSE(reloader->tuned);
}

TEST_F(ReloaderTest, AppliesEditedFilesAndRefusesBrokenOnesKeepingTheData) {
  FakeModule module;
  ReloaderImpl reloader(BuildWorkspaceDirectory(), 1);
  ASSERT_EQ(reloader.root, checkout_.string());
  reloader.world = &NoWorld();
  reloader.Watch(kJson, kSchema, module.Apply());

  // The file as the game started with it is not applied, even though it is polled. An
  // edit made before that first poll would be taken for the starting state.
  ASSERT_TRUE(RunFramesUntil(reloader, [&] { return reloader.files[0].seen; }));
  RunFramesFor(reloader, std::chrono::milliseconds(1500));
  EXPECT_TRUE(module.speeds.empty());

  ::testing::internal::CaptureStderr();
  WriteJson("{ speed: 3.0 }");
  std::vector<AppliedData> applied;
  ASSERT_TRUE(RunFramesUntil(reloader, [&] {
    for (AppliedData& data : reloader.TakeApplied()) applied.push_back(std::move(data));
    return !module.speeds.empty();
  }));
  std::string log = CapturedLog();
  EXPECT_EQ(module.speeds, std::vector<float>{3.0f});
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].json_path, kJson);
  EXPECT_EQ(t::GetSample(applied[0].bytes.data())->speed(), 3.0f);
  EXPECT_NE(log.find(std::string("data reload: ") + kJson + " applied"), std::string::npos) << log;
  EXPECT_TRUE(reloader.TakeApplied().empty());

  // A field the schema does not declare: refused with the compiler's message.
  WriteJson("{ speed: 4.0, colour: 1 }");
  log.clear();
  for (int second = 0; second < 30 && log.find("keeping") == std::string::npos; ++second) {
    ::testing::internal::CaptureStderr();
    RunFramesFor(reloader, std::chrono::milliseconds(1000));
    log += CapturedLog();
  }
  EXPECT_NE(log.find(std::string("data reload: ") + kJson + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("unknown field: colour"), std::string::npos) << log;
  EXPECT_NE(log.find("; keeping the data the game has"), std::string::npos) << log;
  EXPECT_EQ(module.speeds, std::vector<float>{3.0f});
  EXPECT_TRUE(reloader.TakeApplied().empty());

  // Fixing the file applies it.
  WriteJson("{ speed: 5.0 }");
  ASSERT_TRUE(RunFramesUntil(reloader, [&] { return module.speeds.size() == 2; }));
  EXPECT_EQ(module.speeds.back(), 5.0f);
}

TEST_F(ReloaderTest, MissingSchemaIsNamedInTheRefusal) {
  FakeModule module;
  ReloaderImpl reloader(BuildWorkspaceDirectory(), 1);
  reloader.world = &NoWorld();
  reloader.Watch(kJson, "engine/datareload/tests/testdata/gone.fbs", module.Apply());
  EXPECT_EQ(reloader.ApplyText(reloader.files[0], "{ speed: 1 }", NoWorld()),
            "cannot read engine/datareload/tests/testdata/gone.fbs");
  EXPECT_TRUE(module.speeds.empty());
  EXPECT_TRUE(reloader.TakeApplied().empty());
}

TEST_F(ReloaderTest, WatchingAgainUpdatesOneRecordAndMissingFilesAreNotPolled) {
  FakeModule first, second;
  ReloaderImpl reloader(BuildWorkspaceDirectory(), 1);
  reloader.world = &NoWorld();
  reloader.Watch(kJson, "old.fbs", first.Apply());
  reloader.Watch(kJson, kSchema, second.Apply());
  ASSERT_EQ(reloader.files.size(), 1u);
  EXPECT_EQ(reloader.files[0].fbs_path, kSchema);
  EXPECT_NE(reloader.files[0].source, nullptr);
  EXPECT_EQ(reloader.ApplyText(reloader.files[0], "{ speed: 6 }", NoWorld()), "");
  EXPECT_EQ(second.speeds, std::vector<float>{6.0f});
  EXPECT_TRUE(first.speeds.empty());
  EXPECT_EQ(reloader.files[0].text, "{ speed: 6 }");
  EXPECT_EQ(reloader.TakeApplied().size(), 1u);
  EXPECT_TRUE(reloader.TakeApplied().empty());

  ::testing::internal::CaptureStderr();
  FakeModule missing;
  reloader.Watch("engine/nowhere/internal/missing.json", "engine/nowhere/internal/missing.fbs", missing.Apply());
  const std::string log = CapturedLog();
  EXPECT_NE(log.find("data reload: engine/nowhere/internal/missing.json does not exist in the checkout; not watched"),
            std::string::npos)
      << log;
  ASSERT_EQ(reloader.files.size(), 2u);
  EXPECT_EQ(reloader.files[1].source, nullptr);

  // ApplyData reaches a file that is not polled, and records nothing.
  std::vector<std::uint8_t> bytes;
  {
    flatbuffers::FlatBufferBuilder builder;
    t::SampleBuilder sample(builder);
    sample.add_speed(8.0f);
    t::FinishSampleBuffer(builder, sample.Finish());
    bytes.assign(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
  }
  EXPECT_EQ(reloader.ApplyData(NoWorld(), "engine/nowhere/internal/missing.json", std::as_bytes(std::span(bytes))), "");
  EXPECT_EQ(missing.speeds, std::vector<float>{8.0f});
  EXPECT_EQ(reloader.ApplyData(NoWorld(), "engine/nowhere/internal/missing.json", {}),
            "not a valid buffer of the schema");
  EXPECT_EQ(reloader.ApplyData(NoWorld(), "engine/other.json", std::as_bytes(std::span(bytes))),
            "nothing watches engine/other.json");
  EXPECT_TRUE(reloader.TakeApplied().empty());
}

TEST_F(ReloaderTest, OutsideACheckoutNothingIsPolledAndRegistrationsAreKept) {
  testkit::ScopedEnv outside("BUILD_WORKSPACE_DIRECTORY", std::nullopt);
  ReloaderImpl reloader(BuildWorkspaceDirectory(), 1);
  EXPECT_TRUE(reloader.root.empty());
  static const std::byte data[8] = {};
  static const std::byte schema[16] = {};
  FakeModule module;
  reloader.AddRegistration({kJson, kSchema, nullptr, data, sizeof(data), schema, sizeof(schema)}, module.Apply());
  reloader.AddRegistration({"engine/x/internal/y.json", "engine/x/internal/y.fbs", nullptr, nullptr, 0, schema,
                            sizeof(schema)},
                           module.Apply());
  ASSERT_EQ(reloader.files.size(), 2u);
  EXPECT_EQ(reloader.files[0].source, nullptr);
  EXPECT_EQ(reloader.files[0].registration.data, data);
  EXPECT_EQ(reloader.files[1].registration.data_size, 0u);
}

constexpr const char* kRoot = "data.datareload.tests.testdata.sample";

class TunedReloaderTest : public ReloaderTest {
 protected:
  void Start() {
    reloader_ = std::make_unique<ReloaderImpl>(BuildWorkspaceDirectory(), 1);
    reloader_->world = &NoWorld();
    reloader_->data_world = &world_;
    reloader_->Watch(kJson, kSchema, module_.Apply());
    ASSERT_NE(reloader_->files[0].tunables, nullptr);
    original_ = text::ReadTextFile((checkout_ / kJson).string()).value_or("");
    // Let the first poll, the state the game started with, be taken; an edit made before
    // it would be taken for that state.
    ASSERT_TRUE(RunFramesUntil(*reloader_, [&] { return reloader_->files[0].seen; }));
  }
  std::string Save(const tune::MemberValues& values) {
    for (const auto& [id, entry] : world_.files.entries)
      if (entry.json_path == kJson) return entry.save(values);
    return "no entry";
  }
  std::string OnDisk() { return text::ReadTextFile((checkout_ / kJson).string()).value_or(""); }

  test::FakeDataWorld world_;
  FakeModule module_;
  std::unique_ptr<ReloaderImpl> reloader_;
  std::string original_;
};

TEST_F(TunedReloaderTest, TunedValuesAreAppliedOncePerFrame) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(module_.speeds.empty());
  ASSERT_TRUE(world_.SetMember(kRoot, "speed", flatbuffers::BASE_TYPE_FLOAT, "4.5"));
  ASSERT_TRUE(world_.SetMember(kRoot, "count", flatbuffers::BASE_TYPE_LONG, "6"));
  EXPECT_TRUE(reloader_->tuned);
  reloader_->ApplyChanged(NoWorld());
  EXPECT_FALSE(reloader_->tuned);
  EXPECT_EQ(module_.speeds, std::vector<float>{4.5f});
  const std::vector<AppliedData> applied = reloader_->TakeApplied();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(t::GetSample(applied[0].bytes.data())->count(), 6);
  // Nothing more to apply until a value changes again; the file itself is untouched.
  reloader_->ApplyChanged(NoWorld());
  EXPECT_EQ(module_.speeds.size(), 1u);
  EXPECT_EQ(OnDisk(), original_);
}

TEST_F(TunedReloaderTest, SavingRewritesOnlyTheValueAndTheSavedFileIsPickedUp) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Save({{std::string(kRoot) + ".speed", "2.75"}}), "");
  std::string expected = original_;
  expected.replace(expected.find("speed: 2.0"), 10, "speed: 2.75");
  EXPECT_EQ(OnDisk(), expected);
  EXPECT_FALSE(fs::exists(checkout_ / (std::string(kJson) + ".tmp")));
  // Saving applies nothing itself: the poll picks the file up like any edit.
  ASSERT_TRUE(RunFramesUntil(*reloader_, [&] { return !module_.speeds.empty(); }));
  EXPECT_EQ(module_.speeds, std::vector<float>{2.75f});
  EXPECT_EQ(reloader_->files[0].text, expected);
}

TEST_F(TunedReloaderTest, SavingWhatWasTunedIsNotAppliedTwice) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(world_.SetMember(kRoot, "speed", flatbuffers::BASE_TYPE_FLOAT, "3.25"));
  reloader_->ApplyChanged(NoWorld());
  ASSERT_EQ(module_.speeds, std::vector<float>{3.25f});
  EXPECT_EQ(Save({{std::string(kRoot) + ".speed", "3.25"}}), "");
  EXPECT_EQ(OnDisk(), reloader_->files[0].text);
  RunFramesFor(*reloader_, std::chrono::milliseconds(2500));
  EXPECT_EQ(module_.speeds.size(), 1u);
}

TEST_F(TunedReloaderTest, FailedSavesLeaveTheFileAlone) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Save({{std::string(kRoot) + ".count", "many"}}), std::string(kRoot) + ".count: not a long: many");
  EXPECT_EQ(Save({{"data.elsewhere.count", "1"}}), std::string("a value is not in ") + kJson);
  // A schema changed on disk that no longer takes the text: the compiler's message.
  const fs::path schema = checkout_ / kSchema;
  const std::string schema_text = text::ReadTextFile(schema.string()).value_or("");
  ASSERT_EQ(text::WriteTextFileReplacing(schema.string(), "namespace x; table S { speed:float; } root_type S;"), "");
  const std::string refusal = Save({{std::string(kRoot) + ".speed", "3"}});
  EXPECT_NE(refusal.find("unknown field"), std::string::npos) << refusal;
  fs::remove(schema);
  EXPECT_EQ(Save({{std::string(kRoot) + ".speed", "3"}}), std::string("cannot read ") + kSchema);
  EXPECT_EQ(OnDisk(), original_);
  EXPECT_EQ(SaveWatchedValues(reloader_.get(), 7)({}), "not watched");
}

TEST_F(ReloaderTest, OutsideACheckoutTunedBuiltInDataIsAppliedOnce) {
  testkit::ScopedEnv outside("BUILD_WORKSPACE_DIRECTORY", std::nullopt);
  test::FakeDataWorld world;
  FakeModule module;
  ReloaderImpl reloader(BuildWorkspaceDirectory(), 1);
  reloader.world = &NoWorld();
  reloader.data_world = &world;
  const auto schema = t::sample_data_schema();
  const auto data = t::sample_data_default();
  reloader.AddRegistration({kJson, kSchema, nullptr, data.data(), data.size(), schema.data(), schema.size()},
                           module.Apply());
  reloader.ExposeEmbedded();
  ASSERT_NE(reloader.files[0].embedded, nullptr);
  reloader.ExposeEmbedded();  // made once
  reloader.ApplyChanged(NoWorld());
  EXPECT_TRUE(module.speeds.empty());  // the first values equal the built-in data

  ASSERT_TRUE(world.SetMember(kRoot, "speed", flatbuffers::BASE_TYPE_FLOAT, "6.5"));
  ASSERT_TRUE(world.SetMember(kRoot, "count", flatbuffers::BASE_TYPE_LONG, "2"));
  reloader.ApplyChanged(NoWorld());
  EXPECT_EQ(module.speeds, std::vector<float>{6.5f});
  const std::vector<AppliedData> applied = reloader.TakeApplied();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(t::GetSample(applied[0].bytes.data())->count(), 2);
  ASSERT_TRUE(world.SetMember(kRoot, "speed", flatbuffers::BASE_TYPE_FLOAT, "6.5"));
  reloader.ApplyChanged(NoWorld());
  EXPECT_EQ(module.speeds.size(), 1u);

  // A refusal keeps the module's data and the working buffer.
  ReloaderImpl refusing(BuildWorkspaceDirectory(), 1);
  test::FakeDataWorld other_world;
  refusing.world = &NoWorld();
  refusing.data_world = &other_world;
  refusing.AddRegistration({kJson, kSchema, nullptr, data.data(), data.size(), schema.data(), schema.size()},
                           [](World&, std::span<const std::byte>) { return std::string("no thanks"); });
  refusing.ExposeEmbedded();
  ASSERT_TRUE(other_world.SetMember(kRoot, "speed", flatbuffers::BASE_TYPE_FLOAT, "1"));
  ::testing::internal::CaptureStderr();
  refusing.ApplyChanged(NoWorld());
  const std::string log = CapturedLog();
  EXPECT_NE(log.find(std::string("data reload: ") + kJson + ": no thanks; keeping the data the game has"),
            std::string::npos)
      << log;
  EXPECT_FALSE(refusing.files[0].embedded->Collect().empty());
  EXPECT_TRUE(refusing.TakeApplied().empty());
}

}  // namespace
}  // namespace kemlin::datareload
