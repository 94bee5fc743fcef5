#include "engine/datareload/internal/tunables.h"

#include "engine/datareload/tests/checkout.h"
#include "engine/datareload/tests/fake_data_world.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kemlin::datareload {
namespace {

using test::FakeDataWorld;

constexpr const char* kFile = "engine/life/internal/species.json";
constexpr const char* kDeer = "data.life.species.species.deer";
constexpr const char* kWater = "data.life.species.species.deer.stocks.water";

using test::CapturedLog;

class DataTunablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Init(log::Options{});
    root_ = std::getenv("KEMLIN_SOURCE_DIR");
    dir_ = root_ + "/engine/datareload/tests/testdata";
    schema_ = text::ReadTextFile(dir_ + "/species.fbs").value_or("");
    json_ = text::ReadTextFile(dir_ + "/species.json").value_or("");
    ASSERT_FALSE(schema_.empty());
  }

  std::unique_ptr<DataTunables> Create(const std::string& json, std::string* error_out = nullptr) {
    std::string error;
    auto tunables = DataTunables::Create(world_, kFile, schema_, dir_, root_, json, &changed_, saver_, error);
    if (error_out != nullptr) *error_out = error;
    return tunables;
  }

  // The text with `from` replaced once by `to`: what an edit of one value must give.
  static std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  FakeDataWorld world_;
  bool changed_ = false;
  tune::SaveCallback saver_ = [](const tune::MemberValues&) { return std::string(); };
  std::string root_, dir_, schema_, json_;
};

TEST_F(DataTunablesTest, MakesOneComponentPerObjectNamedByItsPath) {
  auto tunables = Create(json_);
  ASSERT_NE(tunables, nullptr);
  std::vector<std::string> paths;
  for (const auto& [path, component] : tunables->components()) paths.push_back(path);
  const std::vector<std::string> expected = {
      "data.life.species.position",
      "data.life.species.sound",
      kDeer,
      "data.life.species.species.deer.stocks.food",
      kWater,
      "data.life.species.species.wolf",
  };
  EXPECT_EQ(paths, expected);  // the root table has no scalars: no component
  EXPECT_EQ(world_.Get<std::int64_t>(kWater, "max"), 10);
  EXPECT_EQ(world_.Get<float>("data.life.species.species.wolf", "speed"), 2.5f);
  EXPECT_EQ(world_.Get<bool>("data.life.species.species.wolf", "social"), true);
  EXPECT_EQ(world_.Get<bool>(kDeer, "social"), false);
  // Absent members take their schema default.
  EXPECT_EQ(world_.Get<std::int32_t>("data.life.species.sound", "pitch"), 10);
  EXPECT_EQ(world_.Get<float>("data.life.species.position", "z"), 3.0f);
  EXPECT_TRUE(changed_);
  for (const auto& [id, entry] : world_.files.entries) {
    EXPECT_EQ(entry.json_path, kFile);
    EXPECT_TRUE(static_cast<bool>(entry.save));
  }
  // Sibling ranges come from the vector's elements and the default.
  const auto* water = world_.Find(kWater);
  ASSERT_NE(water, nullptr);
  EXPECT_EQ(water->ranges.at(1).max, 80);  // max over {10, 20, default 0}, times 4
  EXPECT_EQ(water->ranges.at(1).step, 1);
  EXPECT_EQ(world_.Find("data.life.species.sound")->ranges.at(0).max, 60);
}

TEST_F(DataTunablesTest, EffectiveRewritesOnlyTheChangedValues) {
  auto tunables = Create(json_);
  ASSERT_NE(tunables, nullptr);
  EXPECT_EQ(tunables->Effective(), json_);

  changed_ = false;
  ASSERT_TRUE(world_.SetMember(kDeer, "speed", flatbuffers::BASE_TYPE_FLOAT, "1.5"));
  EXPECT_TRUE(changed_);
  EXPECT_EQ(tunables->Effective(), Replaced(json_, "speed: 1.0,", "speed: 1.5,"));

  // A value the file does not mention is added after the object's last member.
  ASSERT_TRUE(world_.SetMember("data.life.species.species.wolf", "speed", flatbuffers::BASE_TYPE_FLOAT, "2.5"));
  ASSERT_TRUE(world_.SetMember("data.life.species.sound", "pitch", flatbuffers::BASE_TYPE_INT, "12"));
  const std::string expected =
      Replaced(Replaced(json_, "speed: 1.0,", "speed: 1.5,"), "volume: 1.0 }", "volume: 1.0, \"pitch\": 12 }");
  EXPECT_EQ(tunables->Effective(), expected);
  EXPECT_TRUE(ParseJson(expected).has_value());
}

TEST_F(DataTunablesTest, SyncSetsOnlyWhatChangedAndWarnsOnBadValues) {
  auto tunables = Create(json_);
  ASSERT_NE(tunables, nullptr);
  const int sets = world_.sets;
  tunables->Sync(json_);
  EXPECT_EQ(world_.sets, sets);  // unchanged text: no component is set

  ::testing::internal::CaptureStderr();
  tunables->Sync(Replaced(json_, "speed: 1.0,", "speed: fast,"));
  const std::string log = CapturedLog();
  EXPECT_NE(log.find("data tunables: engine/life/internal/species.json: speed is not a float"), std::string::npos)
      << log;
  EXPECT_EQ(world_.Get<float>(kDeer, "speed"), 0.0f);
  EXPECT_EQ(world_.sets, sets + 1);
  // A value that does not convert is left in the text as it is.
  EXPECT_EQ(tunables->Effective(), tunables->text());

  // A text that does not read changes nothing.
  tunables->Sync("{ species: [");
  EXPECT_EQ(world_.sets, sets + 1);
  EXPECT_EQ(tunables->Effective(), "{ species: [");
}

TEST_F(DataTunablesTest, EditWritesCanonicalValuesAndRefusesUnknownOrBadOnes) {
  auto tunables = Create(json_);
  ASSERT_NE(tunables, nullptr);
  std::string error;
  EXPECT_EQ(tunables->Edit({}, error), json_);

  const std::string edited = tunables->Edit(
      {{std::string(kWater) + ".max", "12"}, {"data.life.species.species.wolf.social", "0"},
       {"data.life.species.species.wolf.speed", "2.50"}, {"data.life.species.sound.pitch", "1e1"}},
      error);
  std::string expected = Replaced(json_, "max: 10,", "max: 12,");
  expected = Replaced(expected, "speed: 2.50, social: true", "speed: 2.5, social: false");
  expected = Replaced(expected, "volume: 1.0 }", "volume: 1.0, \"pitch\": 10 }");
  EXPECT_EQ(edited, expected) << error;
  EXPECT_EQ(tunables->text(), json_);  // Edit changes neither the text nor the components
  EXPECT_EQ(world_.Get<std::int64_t>(kWater, "max"), 10);

  error.clear();
  EXPECT_EQ(tunables->Edit({{std::string(kWater) + ".max", "many"}}, error), "");
  EXPECT_EQ(error, std::string(kWater) + ".max: not a long: many");
  error.clear();
  EXPECT_EQ(tunables->Edit({{"data.life.species.nothing.here", "1"}}, error), "");
  EXPECT_EQ(error, std::string("a value is not in ") + kFile);
}

TEST_F(DataTunablesTest, LabelsElementsByNameEnumOrIndex) {
  const std::string json = R"({
    species: [ 5, { name: "" , speed: 3 }, { speed: 4 }, { name: "twin", speed: 5 }, { name: "twin", speed: 6 } ],
  })";
  auto tunables = Create(json);
  ASSERT_NE(tunables, nullptr);
  EXPECT_EQ(world_.Get<float>("data.life.species.species.1", "speed"), 3.0f);
  EXPECT_EQ(world_.Get<float>("data.life.species.species.2", "speed"), 4.0f);
  // Elements sharing a label share a component, which holds the later values...
  EXPECT_EQ(world_.Get<float>("data.life.species.species.twin", "speed"), 6.0f);
  // ...and a tuned value is written into both.
  ASSERT_TRUE(world_.SetMember("data.life.species.species.twin", "speed", flatbuffers::BASE_TYPE_FLOAT, "7"));
  std::string expected = Replaced(Replaced(json, "speed: 5", "speed: 7"), "speed: 6", "speed: 7");
  EXPECT_EQ(tunables->Effective(), expected);
  std::string error;
  EXPECT_EQ(tunables->Edit({{"data.life.species.species.twin.speed", "8"}}, error),
            Replaced(Replaced(json, "speed: 5", "speed: 8"), "speed: 6", "speed: 8"))
      << error;
}

TEST_F(DataTunablesTest, CreateRefusesBadSchemasAndTexts) {
  std::string error;
  EXPECT_EQ(Create("{ label: \"x\" ", &error), nullptr);
  EXPECT_EQ(error, "unterminated object or array at byte 13");

  std::string schema_error;
  EXPECT_EQ(DataTunables::Create(world_, kFile, "table {", dir_, root_, json_, &changed_, saver_, schema_error), nullptr);
  EXPECT_EQ(schema_error.rfind("schema: ", 0), 0u) << schema_error;
  EXPECT_GT(schema_error.size(), 8u);
  schema_error.clear();
  EXPECT_EQ(DataTunables::Create(world_, kFile, "table T { x:int; }", dir_, root_, json_, &changed_, saver_,
                                 schema_error),
            nullptr);
  EXPECT_EQ(schema_error.rfind("schema: ", 0), 0u) << schema_error;

  // A top value that is not an object makes no component.
  auto array = Create("[1, 2]");
  ASSERT_NE(array, nullptr);
  EXPECT_TRUE(array->components().empty());
}

}  // namespace
}  // namespace kemlin::datareload
