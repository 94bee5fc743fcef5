#include "engine/datareload/internal/data_fields.h"

#include "engine/datareload/tests/captured_log.h"
#include "engine/datareload/tests/fake_data_world.h"
#include "engine/log/api/log.h"

#include <gtest/gtest.h>

namespace kemlin::datareload {
namespace {

using test::FakeDataWorld;

TEST(DataRootName, NamesComponentsAfterTheFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"engine/matter/internal/matter.json", "data.matter"},
      {"engine/life/internal/species.json", "data.life.species"},
      {"engine/audio/internal/ambience_sound.json", "data.audio.ambience_sound"},
      {"engine/render/passes/bloom/internal/quality.json", "data.render.passes.bloom.quality"},
      {"engine/matter/flow/kinds/internal/liquids.json", "data.matter.flow.kinds.liquids"},
      {"game/ai/internal/brains.json", "data.ai.brains"},
      {"engine.json", "data.engine"},
      {"engine/.json", "data."},
      {"a//b.json", "data.a..b"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(DataRootName(path), name) << path;
}

class SchemaTest : public ::testing::Test {
 protected:
  const flatbuffers::StructDef& Table(const std::string& schema, const std::string& name) {
    EXPECT_TRUE(parser_.Parse(schema.c_str())) << parser_.error_;
    const flatbuffers::StructDef* table = parser_.LookupStruct(name);
    EXPECT_NE(table, nullptr);
    return *table;
  }
  static std::vector<flatbuffers::FieldDef*> Fields(const flatbuffers::StructDef& table) {
    return {table.fields.vec.begin(), table.fields.vec.end()};
  }
  flatbuffers::Parser parser_;
};

TEST_F(SchemaTest, EstimatesRangesFromValuesAndDefault) {
  const auto& table = Table(
      "table T { f0:float; i10:int = 10; i1:int = 1; u0:ubyte; b:bool; f_neg:float = -1; l:long; }", "T");
  const auto field = [&](const char* name) -> const flatbuffers::FieldDef& { return *table.fields.Lookup(name); };
  struct Case {
    const char* field;
    std::vector<double> values;
    std::optional<tune::Range> range;
  };
  const Case cases[] = {
      {"f0", {2.5, 1}, tune::Range{0, 10, 0}},
      {"f0", {}, tune::Range{0, 1, 0}},
      {"i10", {8, 12}, tune::Range{2, 48, 1}},
      {"i1", {3}, tune::Range{1, 12, 1}},
      {"u0", {200}, tune::Range{0, 255, 1}},
      {"f0", {-4, -2}, tune::Range{-16, 0, 0}},
      {"f_neg", {-4, -2}, tune::Range{-16, -0.25, 0}},
      {"l", {1e12}, tune::Range{0, 4e12, 1}},
      {"b", {1}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<tune::Range> range = EstimateRange(field(c.field), c.values);
    ASSERT_EQ(range.has_value(), c.range.has_value()) << c.field;
    if (!range) continue;
    EXPECT_EQ(range->min, c.range->min) << c.field;
    EXPECT_EQ(range->max, c.range->max) << c.field;
    EXPECT_EQ(range->step, c.range->step) << c.field;
  }
}

TEST_F(SchemaTest, MakesOneMemberPerTunableScalarWithRangesAndBriefs) {
  const auto& table = Table(R"(
    attribute "min"; attribute "max"; attribute "step";
    enum Mode : byte { A, B }
    table Inner { x:int; }
    table T {
      name:string;
      inner:Inner;
      list:[int];
      mode:Mode;
      old:int (deprecated);
      ///  Loudness of breaking waves at full surf.
      ///
      volume:float (min: "0", max: "60");
      count:ubyte (min: "1");
      flag:bool;
      big:double (min: "0", max: "1", step: "0.25");
      odd:short (min: "x", max: "2");
    }
  )",
                             "T");
  FakeDataWorld world;
  bool changed = false;
  int callbacks = 0;
  const DataComponent made = MakeDataComponent(world, "data.sound", Fields(table), {"engine/sound/internal/sound.json", {}},
                                               &changed, [&](const flatbuffers::FieldDef&) {
                                                 ++callbacks;
                                                 return std::optional<tune::Range>(tune::Range{5, 6, 1});
                                               });
  ASSERT_NE(made.component, 0u);
  const FakeDataWorld::Component& component = world.components.at(made.component);
  EXPECT_EQ(component.name, "data.sound");
  EXPECT_EQ(component.members, (std::vector<std::string>{"volume", "count", "flag", "big", "odd"}));
  ASSERT_EQ(made.members.size(), 5u);
  EXPECT_EQ(made.size, component.layout.size);
  for (std::size_t i = 0; i < made.members.size(); ++i) {
    EXPECT_EQ(made.members[i].field->name, component.members[i]);
    EXPECT_EQ(made.members[i].offset, component.layout.offsets[i]);
  }
  // Attributes win; without both bounds the callback decides; bool gets the callback's too.
  EXPECT_EQ(component.ranges.at(0).max, 60);
  EXPECT_EQ(component.ranges.at(0).step, 0);
  EXPECT_EQ(component.ranges.at(1).min, 5);
  EXPECT_EQ(component.ranges.at(3).step, 0.25);
  EXPECT_EQ(component.ranges.at(4).min, 5);
  EXPECT_EQ(callbacks, 3);
  EXPECT_EQ(component.briefs.at(0), "Loudness of breaking waves at full surf.");
  EXPECT_EQ(component.briefs.count(1), 0u);
  EXPECT_EQ(world.files.entries.at(made.component).json_path, "engine/sound/internal/sound.json");

  // Every set raises the flag, even with the same bytes.
  std::vector<std::uint8_t> value(static_cast<std::size_t>(made.size), 0);
  world.SetValue(made.component, value.data());
  EXPECT_TRUE(changed);
  changed = false;
  world.SetValue(made.component, value.data());
  EXPECT_TRUE(changed);
}

TEST_F(SchemaTest, TablesWithoutScalarsMakeNothingAndLargeTablesStopAt32) {
  FakeDataWorld world;
  bool changed = false;
  const auto& empty = Table("table Inner { x:int; } table T { s:string; t:Inner; v:[int]; }", "T");
  EXPECT_EQ(MakeDataComponent(world, "data.t", Fields(empty), {}, &changed, {}).component, 0u);
  EXPECT_TRUE(world.components.empty());

  std::string schema = "enum E : int { A } table Big { e:E; dead:int (deprecated); ";
  for (int i = 0; i < 40; ++i) schema += "f" + std::to_string(i) + ":int; ";
  schema += "}";
  flatbuffers::Parser parser;
  ASSERT_TRUE(parser.Parse(schema.c_str())) << parser.error_;
  const auto* big = parser.LookupStruct("Big");
  log::Init(log::Options{});
  ::testing::internal::CaptureStderr();
  const DataComponent made = MakeDataComponent(world, "data.big", Fields(*big), {}, &changed, {});
  const std::string log = test::CapturedLog();
  ASSERT_EQ(made.members.size(), 32u);
  EXPECT_EQ(made.members.back().field->name, "f31");
  EXPECT_NE(log.find("data tunables: data.big has more than 32 values; f32 and later are not tunable"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace kemlin::datareload
