#include "engine/commands/api/verb_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/commands/internal/verbs_data_file.h"
#include "engine/datareload/api/data_file.h"
#include "engine/matter/tests/json_buffer.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::commands {
namespace {

constexpr const char* kJson = "engine/commands/internal/verbs.json";
constexpr const char* kSchema = "engine/commands/internal/verbs.fbs";

std::string Apply(const std::vector<std::uint8_t>& bytes) {
  const datareload::DataFileRegistry& registry = datareload::GetDataFileRegistry();
  for (std::size_t i = 0; i < registry.count; ++i) {
    if (std::strcmp(registry.entries[i].json_path, kJson) == 0) {
      EXPECT_STREQ(registry.entries[i].fbs_path, kSchema);
      kecs::world world;
      return registry.entries[i].apply(world, std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
    }
  }
  ADD_FAILURE() << "verbs.json is not registered";
  return "";
}

std::vector<std::uint8_t> Buffer(const std::string& json) { return matter::test::JsonBuffer(kSchema, json); }

TEST(VerbTable, BuiltInDefaultCompilesToTheSeventeenVerbs) {
  VerbTable table;
  CompileVerbs(VerbsData(), table);
  ASSERT_EQ(table.entries.size(), 17u);
  EXPECT_EQ(table.generation, 1u);
  struct Row {
    const char* name;
    std::int32_t reach_mm;
    std::uint16_t ticks;
    std::vector<std::string> tags;
  };
  const Row rows[] = {
      {"build", 2000, 640, {"needs_target", "hands"}},
      {"carry", 1200, 64, {"needs_target", "hands"}},
      {"cut", 1500, 1920, {"needs_target", "hands", "tool"}},
      {"dig", 3000, 20, {"needs_target", "hands", "tool"}},
      {"drink", 1000, 45, {"needs_target", "mouth"}},
      {"drop", 1000, 10, {"hands"}},
      {"eat", 1000, 60, {"needs_target", "mouth"}},
      {"follow", 1000000, 0, {"needs_target", "move"}},
      {"give", 2000, 20, {"needs_target", "hands"}},
      {"go", 1000000, 0, {"move"}},
      {"look", 100000, 0, {"needs_target"}},
      {"sleep", 0, 60000, {}},
      {"strike", 2500, 12, {"needs_target", "hands"}},
      {"take", 2000, 15, {"needs_target", "hands"}},
      {"talk", 8000, 0, {"needs_target", "voice"}},
      {"use", 2000, 30, {"needs_target", "hands"}},
      {"wait", 0, 0, {}},
  };
  for (std::size_t i = 0; i < 17; ++i) {
    const VerbEntry& entry = table.entries[i];
    EXPECT_EQ(entry.name, rows[i].name);
    EXPECT_EQ(entry.reach_mm, rows[i].reach_mm) << rows[i].name;
    EXPECT_EQ(entry.ticks, rows[i].ticks) << rows[i].name;
    EXPECT_EQ(entry.tags, rows[i].tags) << rows[i].name;
  }
  // 64-bit FNV-1a of "a" and of the empty text are well-known values.
  VerbTable one;
  CompileVerbs(::flatbuffers::GetRoot<config::Verbs>(Buffer(R"({"verbs": [{"name": "a"}]})").data()), one);
  EXPECT_EQ(one.entries.at(0).hash, 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(FindVerbByHash(table, table.entries[5].hash), &table.entries[5]);
}

TEST(VerbTable, ReachMillimetresTable) {
  struct Case {
    float metres;
    std::int32_t mm;
  };
  const Case cases[] = {{2.5f, 2500}, {0.0f, 0}, {1e7f, 0}, {3e6f, 0}, {0.0625f, 63}, {-0.0625f, -63},
                        {2147483.5f, 2147483500}, {2147484.0f, 0}, {-2147484.0f, 0},
                        {std::numeric_limits<float>::infinity(), 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0}, {1.2f, 1200}};
  for (const Case& c : cases) EXPECT_EQ(ReachMillimetres(c.metres), c.mm) << c.metres;
}

TEST(VerbTable, AppliedFilesRecompileOnRefresh) {
  VerbTable table;
  VerbTable::Refresh(table);
  const std::uint32_t first = table.generation;
  VerbTable::Refresh(table);
  EXPECT_EQ(table.generation, first);  // nothing new

  // Refused files change nothing.
  const std::vector<std::uint8_t> eleven(11, 0);
  EXPECT_EQ(Apply({}), "empty file");
  EXPECT_EQ(Apply(eleven), "not a valid buffer of the schema");
  ::flatbuffers::FlatBufferBuilder builder;
  // A verb without its name, built by hand: the generated helpers refuse to.
  const ::flatbuffers::uoffset_t start = builder.StartTable();
  builder.AddElement<float>(config::Verb::VT_REACH_M, 1.0f, 2.0f);
  const ::flatbuffers::Offset<config::Verb> verb(builder.EndTable(start));
  builder.Finish(config::CreateVerbs(builder, builder.CreateVector(&verb, 1)));
  EXPECT_EQ(Apply({builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()}),
            "not a valid buffer of the schema");
  VerbTable::Refresh(table);
  EXPECT_EQ(table.generation, first);
  EXPECT_EQ(table.entries.size(), 17u);

  // Names are the vector's key, so the schema compiler sorts verbs by name.
  const std::string json =
      R"({"verbs": [{"name": "far", "reach_m": 1e7, "tags": ["b", "a"]}, {"name": "dig", "reach_m": 2.5}]})";
  ASSERT_EQ(Apply(Buffer(json)), "");
  VerbTable::Refresh(table);
  EXPECT_EQ(table.generation, first + 1);
  ASSERT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(table.entries[0].name, "dig");
  EXPECT_EQ(table.entries[0].reach_mm, 2500);
  EXPECT_TRUE(table.entries[0].tags.empty());
  EXPECT_EQ(table.entries[1].reach_mm, 0);
  EXPECT_EQ(table.entries[1].tags, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(FindVerb(table, "none"), nullptr);

  // Duplicate names stay; lookups find the first.
  ::flatbuffers::FlatBufferBuilder twice;
  std::vector<::flatbuffers::Offset<config::Verb>> verbs = {
      config::CreateVerbDirect(twice, "dup", 1.0f), config::CreateVerbDirect(twice, "dup", 0.0f)};
  twice.Finish(config::CreateVerbs(twice, twice.CreateVector(verbs)));
  ASSERT_EQ(Apply({twice.GetBufferPointer(), twice.GetBufferPointer() + twice.GetSize()}), "");
  VerbTable::Refresh(table);
  ASSERT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(table.entries[1].reach_mm, 0);
  EXPECT_EQ(FindVerb(table, "dup"), &table.entries[0]);
  EXPECT_EQ(FindVerbByHash(table, table.entries[1].hash), &table.entries[0]);

  // The same file again, applied in another tick, is a new compile.
  ASSERT_EQ(Apply(Buffer(json)), "");
  VerbTable::Refresh(table);
  EXPECT_EQ(table.generation, first + 3);
  // Two files between two refreshes: one compile, of the later.
  ASSERT_EQ(Apply(Buffer(R"({"verbs": []})")), "");
  ASSERT_EQ(Apply(Buffer(R"({})")), "");
  VerbTable::Refresh(table);
  EXPECT_EQ(table.generation, first + 4);
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(table.source, CurrentVerbs());
}

}  // namespace
}  // namespace kemlin::commands
