#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "libs/testkit/api/testkit.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"
#include "engine/tune/api/launch_settings.h"
#include "engine/tune/internal/registry.h"
#include "engine/tune/tests/test_world.h"

namespace kemlin::tune {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSteps = "kemlin.tunetest.Look.steps";
constexpr const char* kScale = "kemlin.tunetest.Look.scale";
constexpr const char* kQuality = "data.vfx.draw.quality";

class SavedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Init(log::Options{});
    file_ = (fs::path(dir_) / "tunables.local.json").string();
  }

  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string Read(const std::string& path) { return text::ReadTextFile(path).value_or("<missing>"); }

  // A data file entry whose callback records what it was asked to write.
  void AddDataFile(kecs::entity_t component, const std::string& json_path, std::string error) {
    DataFiles files = t.world.get<DataFiles>() != nullptr ? *t.world.get<DataFiles>() : DataFiles{};
    files.entries[component] = {json_path, [this, json_path, error](const MemberValues& values) {
                                  for (const auto& pair : values) saved_.push_back(json_path + ":" + pair.first + "=" + pair.second);
                                  return error;
                                }};
    t.world.set(files);
  }

  void SetAndFlush(const char* path, const char* value, ValueSource source) {
    ASSERT_EQ(registry.Set(path, value, source), "");
    registry.Flush();
  }

  tunetest::TestWorld t;
  RegistryImpl registry{t.world};
  testkit::TempFolder folder_{"kemlin-tune-"};
  const std::string dir_ = folder_.path();
  std::string file_;
  std::vector<std::string> saved_;
};

TEST_F(SavedTest, SaveWritesPanelChangesAndKeepsWhatItDoesNotOwn) {
  SetAndFlush(kSteps, "6", ValueSource::Panel);
  ASSERT_EQ(registry.Save(file_), "");
  EXPECT_EQ(Read(file_), "{\n  \"kemlin.tunetest.Look.steps\": \"6\"\n}\n");

  // Old paths stay; a command-line value is neither written nor removed; a panel value set
  // back to its initial text leaves the file's member alone, and so do values never
  // applied in this run (a member, a launch setting); only the reset path goes.
  const settings::Setting launch("test.saved.enabled", "", "", settings::Kind::Flag, {}, 1);
  Write(file_, R"({"old.path": "1", "kemlin.tunetest.Look.scale": "9", "kemlin.tunetest.Look.fine": "0.1",
                  "kemlin.tunetest.Look.steps": "6", "kemlin.tunetest.Look.small": "3",
                  "test.saved.enabled": "0"})");
  SetAndFlush("kemlin.tunetest.Look.fine", "0.75", ValueSource::CommandLine);
  SetAndFlush(kScale, "2", ValueSource::Panel);
  SetAndFlush(kScale, "1", ValueSource::Panel);
  ASSERT_EQ(registry.Reset(kSteps), "");
  registry.Flush();
  ASSERT_EQ(registry.Save(file_), "");
  EXPECT_EQ(Read(file_),
            "{\n  \"kemlin.tunetest.Look.fine\": \"0.1\",\n  \"kemlin.tunetest.Look.scale\": \"9\",\n"
            "  \"kemlin.tunetest.Look.small\": \"3\",\n  \"old.path\": \"1\",\n  \"test.saved.enabled\": \"0\"\n}\n");
  EXPECT_FALSE(fs::exists(file_ + ".tmp"));
}

TEST_F(SavedTest, FileThatIsNotAnObjectIsNeverOverwritten) {
  AddDataFile(t.data_component, "engine/vfx/internal/draw.json", "");
  SetAndFlush(kQuality, "3", ValueSource::Panel);
  SetAndFlush(kSteps, "6", ValueSource::Panel);
  for (const char* text : {"[1, 2]", "{\"a\": ", "\"text\"", "{\"a\": 1} // note"}) {
    SCOPED_TRACE(text);
    Write(file_, text);
    EXPECT_EQ(registry.Save(file_), file_ + ": not a JSON object; not overwritten");
    EXPECT_EQ(registry.SaveValue(file_, "k", "v"), file_ + ": not a JSON object; not overwritten");
    EXPECT_EQ(Read(file_), text);
  }
  EXPECT_TRUE(saved_.empty()) << "no data file is written either";

  // Written back as it is, a value nested this deep would overflow the stack.
  const std::string deep = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  Write(file_, deep);
  EXPECT_EQ(registry.Save(file_), file_ + ": nested deeper than 512 levels; not overwritten");
  EXPECT_EQ(registry.SaveValue(file_, "k", "v"), file_ + ": nested deeper than 512 levels; not overwritten");
  EXPECT_EQ(Read(file_), deep);
  const std::string nested = R"({"old.tool": {"keep": [[1, 2], {"x": null}]}})";
  Write(file_, nested);
  ASSERT_EQ(registry.SaveValue(file_, "k", "v"), "");
  EXPECT_EQ(Read(file_), "{\n  \"k\": \"v\",\n  \"old.tool\": {\n    \"keep\": [\n      [\n        1,\n        2\n      ],\n"
                         "      {\n        \"x\": null\n      }\n    ]\n  }\n}\n");
}

TEST_F(SavedTest, DataFileValuesGoToTheirFilesAndEveryFailureIsReported) {
  kecs::entity other = t.world.entity();
  other.set_name("data.zzz.other");
  ASSERT_TRUE(kecs::meta::struct_init(t.world, other.id(), {{"level", kecs::meta::I32, 1, -1}}));
  other.add(t.world.id<Tunable>());
  AddDataFile(t.data_component, "engine/vfx/internal/draw.json", "");
  AddDataFile(other.id(), "engine/zzz/internal/other.json", "");

  Write(file_, R"({"data.vfx.draw.quality": "1"})");
  SetAndFlush(kQuality, "3", ValueSource::Panel);
  SetAndFlush("data.zzz.other.level", "4", ValueSource::Panel);
  ASSERT_EQ(registry.Save(file_), "");
  EXPECT_EQ(saved_, (std::vector<std::string>{"engine/vfx/internal/draw.json:data.vfx.draw.quality=3",
                                              "engine/zzz/internal/other.json:data.zzz.other.level=4"}));
  EXPECT_EQ(Read(file_), "{}\n") << "data-file values never stay in the local file";
  // The registry forgot them: a weaker source may set them and a reset does nothing.
  EXPECT_EQ(registry.Set(kQuality, "2", ValueSource::Live), "");
  registry.Flush();
  registry.TakeApplied();
  ASSERT_EQ(registry.Reset("data.zzz.other.level"), "");
  registry.Flush();
  EXPECT_TRUE(registry.TakeApplied().empty());

  // Both failing files are named, and the local file is still written.
  AddDataFile(t.data_component, "engine/vfx/internal/draw.json", "read-only");
  AddDataFile(other.id(), "engine/zzz/internal/other.json", "disk full");
  ASSERT_EQ(registry.Reset(kQuality), "");
  registry.Flush();
  SetAndFlush(kQuality, "5", ValueSource::Panel);
  SetAndFlush("data.zzz.other.level", "6", ValueSource::Panel);
  SetAndFlush(kSteps, "7", ValueSource::Panel);
  EXPECT_EQ(registry.Save(file_),
            "engine/vfx/internal/draw.json: read-only; engine/zzz/internal/other.json: disk full");
  EXPECT_EQ(Read(file_), "{\n  \"kemlin.tunetest.Look.steps\": \"7\"\n}\n");
  EXPECT_EQ(registry.states().at(kQuality).source, ValueSource::Panel) << "a failed file keeps its states";
}

TEST_F(SavedTest, SaveValueCreatesFoldersAndKeepsOtherKeys) {
  const std::string player = (fs::path(dir_) / "KemlinData" / "sub" / "player.json").string();
  ASSERT_EQ(registry.SaveValue(player, "kemlin.player.InvertLook.y", "true"), "");
  ASSERT_EQ(registry.SaveValue(player, "kemlin.player.MouseSensitivity.scale", "1.5"), "");
  EXPECT_EQ(Read(player),
            "{\n  \"kemlin.player.InvertLook.y\": \"true\",\n  \"kemlin.player.MouseSensitivity.scale\": \"1.5\"\n}\n");
  EXPECT_FALSE(fs::exists(player + ".tmp"));
  EXPECT_EQ(registry.SaveValue("", "k", "v"), "nowhere to save");
  EXPECT_EQ(registry.Save(""), "nowhere to save");
  const std::string under_file = (fs::path(dir_) / "plain" / "player.json").string();
  Write((fs::path(dir_) / "plain").string(), "not a folder");
  EXPECT_EQ(registry.SaveValue(under_file, "k", "v"), "cannot write " + under_file + ".tmp");

  // Something there that cannot be read is not replaced.
  const std::string blocked = (fs::path(dir_) / "blocked").string();
  fs::create_directories(fs::path(blocked) / "inner");
  EXPECT_EQ(registry.SaveValue(blocked, "k", "v"), blocked + ": cannot read; not overwritten");
  EXPECT_EQ(registry.Save(blocked), blocked + ": cannot read; not overwritten");
  EXPECT_TRUE(fs::is_directory(fs::path(blocked) / "inner"));
  EXPECT_FALSE(fs::exists(blocked + ".tmp"));
  const std::string nowhere = (fs::path(dir_) / "missing" / "tunables.local.json").string();
  SetAndFlush(kSteps, "6", ValueSource::Panel);
  EXPECT_EQ(registry.Save(nowhere), "cannot write " + nowhere);
}

}  // namespace
}  // namespace kemlin::tune
