#include "engine/datareload/internal/kecs_data_world.h"

#include "engine/datareload/internal/tunables.h"
#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"
#include "libs/kecs/api/meta.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kemlin::datareload {
namespace {

class KecsDataWorldTest : public ::testing::Test {
 protected:
  void SetUp() override { log::Init(log::Options{}); }
  kecs::world world_;
  KecsDataWorld data_{world_};
};

TEST_F(KecsDataWorldTest, RegisteringTheTuneTypesTwiceAddsNothingTwice) {
  tune::RegisterTypes(world_);
  const kecs::entity_t range = world_.id<tune::Range>();
  tune::RegisterTypes(world_);
  EXPECT_EQ(world_.id<tune::Range>(), range);
  EXPECT_EQ(world_.lookup("::kemlin::tune::Range").id(), range);
  EXPECT_NE(world_.lookup("::kemlin::tune::Tunable").id(), 0u);
  const kecs::entity_t files = world_.lookup("::kemlin::tune::DataFiles").id();
  ASSERT_NE(files, 0u);
  EXPECT_TRUE(world_.entity(files).has(kecs::Singleton));
  for (const char* path : {"::kemlin::tune::Tunable", "::kemlin::tune::DataFiles", "::kemlin::tune::Range"})
    EXPECT_TRUE(world_.lookup(path).has(world_.id<ecs::trait::Derived>())) << path;
  const auto members = kecs::meta::members_of(world_, range);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "min");
  EXPECT_EQ(members[2].name, "step");
  EXPECT_EQ(members[2].offset, 16);
}

TEST_F(KecsDataWorldTest, MakesReflectedTunableSingletonsThatReportEverySet) {
  flatbuffers::Parser parser;
  ASSERT_TRUE(parser.Parse(R"(
    attribute "min"; attribute "max";
    table T {
      flag:bool;
      count:long = 3;
      /// How loud.
      volume:float (min: "0", max: "60");
      small:ubyte;
    }
  )")) << parser.error_;
  const flatbuffers::StructDef& table = *parser.LookupStruct("T");
  std::vector<flatbuffers::FieldDef*> fields(table.fields.vec.begin(), table.fields.vec.end());
  bool changed = false;
  const tune::DataFileEntry entry{"engine/sound/internal/sound.json",
                                  [](const tune::MemberValues& values) { return std::to_string(values.size()); }};
  const DataComponent made = MakeDataComponent(data_, "data.sound.waves.big one", fields, entry, &changed, {});
  ASSERT_NE(made.component, 0u);
  const kecs::entity component = world_.entity(made.component);
  EXPECT_EQ(component.name(), "data.sound.waves.big one");
  EXPECT_TRUE(component.has(world_.id<tune::Tunable>()));
  EXPECT_TRUE(component.has(world_.id<ecs::trait::Local>()));
  // Offsets and size as the library laid the members out: bool, long, float, ubyte.
  ASSERT_EQ(made.members.size(), 4u);
  EXPECT_EQ(made.members[0].offset, 0);
  EXPECT_EQ(made.members[1].offset, 8);
  EXPECT_EQ(made.members[2].offset, 16);
  EXPECT_EQ(made.members[3].offset, 20);
  EXPECT_EQ(made.size, 24);
  const auto members = kecs::meta::members_of(world_, made.component);
  ASSERT_EQ(members.size(), 4u);
  const auto* range = world_.entity(members[2].entity).get<tune::Range>();
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->max, 60);
  EXPECT_EQ(world_.entity(members[0].entity).get<tune::Range>(), nullptr);

  const tune::DataFiles* files = world_.get<tune::DataFiles>();
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->entries.count(made.component), 1u);
  EXPECT_EQ(files->entries.at(made.component).json_path, "engine/sound/internal/sound.json");
  // A copy is independent, and its callbacks still reach the same file.
  tune::DataFiles copy = *files;
  copy.entries.clear();
  EXPECT_EQ(files->entries.size(), 1u);
  EXPECT_EQ(tune::DataFiles(*files).entries.at(made.component).save({{"a", "1"}, {"b", "2"}}), "2");

  EXPECT_EQ(data_.Value(made.component), nullptr);
  std::vector<std::uint8_t> value(24, 0);
  value[8] = 7;
  data_.SetValue(made.component, value.data());
  EXPECT_TRUE(changed);
  ASSERT_NE(data_.Value(made.component), nullptr);
  EXPECT_EQ(std::memcmp(data_.Value(made.component), value.data(), 24), 0);
  changed = false;
  data_.SetValue(made.component, value.data());
  EXPECT_TRUE(changed);
}

TEST_F(KecsDataWorldTest, ValuesWrittenThroughReflectionReachTheFileText) {
  const std::string root = std::getenv("KEMLIN_SOURCE_DIR");
  const std::string dir = root + "/engine/datareload/tests/testdata";
  const std::string schema = text::ReadTextFile(dir + "/species.fbs").value_or("");
  const std::string json = text::ReadTextFile(dir + "/species.json").value_or("");
  bool changed = false;
  std::string error;
  auto tunables = DataTunables::Create(data_, "engine/life/internal/species.json", schema, dir, root, json, &changed,
                                       {}, error);
  ASSERT_NE(tunables, nullptr) << error;
  const kecs::entity deer = world_.lookup("data.life.species.species.deer", "::", "::");
  ASSERT_NE(deer.id(), 0u);
  EXPECT_EQ(tunables->Effective(), json);

  // The way a tunable is set: write the member, then mark the component modified.
  changed = false;
  kecs::meta::cursor cursor(world_, deer.id(), world_.entity(deer.id()).get_mut(deer.id()));
  ASSERT_TRUE(cursor.seek("speed").ok());
  ASSERT_TRUE(cursor.set_float(1.25).ok());
  world_.entity(deer.id()).modified(deer.id());
  EXPECT_TRUE(changed);
  std::string expected = json;
  expected.replace(expected.find("speed: 1.0,"), 11, "speed: 1.25,");
  EXPECT_EQ(tunables->Effective(), expected);
}

}  // namespace
}  // namespace kemlin::datareload
