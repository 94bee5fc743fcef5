#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/datareload/tests/apply.h"
#include "engine/datareload/tests/captured_log.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/matter/flow/kinds/api/liquid_kinds.h"
#include "engine/matter/tests/json_buffer.h"

namespace kemlin::matter::flow {
namespace {

constexpr const char* kJson = "engine/matter/flow/kinds/internal/liquids.json";
constexpr const char* kSchema = "engine/matter/flow/kinds/internal/liquids.fbs";

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

std::size_t Count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

std::string Apply(kecs::world& world, const std::vector<std::uint8_t>& bytes) {
  return datareload::test::ApplyDataFile(world, kJson, bytes);
}

TEST(LiquidKinds, ImportCompilesTheBuiltInRows) {
  log::Init(log::Options{});
  kecs::world world;
  world.import<LiquidKinds>();
  const LiquidKindTable* table = world.get<LiquidKindTable>();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->generation, 1);
  EXPECT_EQ(table->last_error, "");
  EXPECT_EQ(table->ingredients.size(), 16u);
  EXPECT_EQ(table->liquids.size(), 17u);
  EXPECT_EQ(table->reactions.size(), 3u);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<LiquidKindTable>()).derived);
  EXPECT_NE(world.lookup("::kemlin::matter::flow::LiquidKinds::LiquidKindsRefresh").id(), 0u);
  Tick(world);
  EXPECT_EQ(world.get<LiquidKindTable>()->generation, 1);
}

TEST(LiquidKinds, ARefusedReloadKeepsTheLastGoodTableOnce) {
  log::Init(log::Options{});
  kecs::world world;
  world.import<LiquidKinds>();
  EXPECT_EQ(Apply(world, {}), "empty file");
  EXPECT_EQ(Apply(world, {1, 2, 3}), "not a valid buffer of the schema");
  const LiquidKindTable before = *world.get<LiquidKindTable>();

  std::string json = matter::test::ReadSourceFile(kJson);
  const std::string mud = R"({"ingredient": "water", "permille": 600}, {"ingredient": "silt", "permille": 400})";
  const std::size_t at = json.find(mud);
  ASSERT_NE(at, std::string::npos);
  std::string broken = json;
  broken.replace(at, mud.size(), R"({"ingredient": "water", "permille": 600}, {"ingredient": "fat", "permille": 400})");

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Apply(world, matter::test::JsonBuffer(kSchema, broken)), "");
  Tick(world);
  Tick(world);
  std::string log = datareload::test::CapturedLog();
  EXPECT_EQ(Count(log, "liquids.json refused, keeping the last good table: liquid 'mud': mixes groups that do not "
                       "mix ('fat')"),
            1u)
      << log;
  EXPECT_EQ(world.get<LiquidKindTable>()->generation, before.generation);
  EXPECT_EQ(world.get<LiquidKindTable>()->content_hash, before.content_hash);

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Apply(world, matter::test::JsonBuffer(kSchema, json)), "");
  Tick(world);
  ASSERT_EQ(Apply(world, matter::test::JsonBuffer(kSchema, json)), "");
  Tick(world);
  log = datareload::test::CapturedLog();
  EXPECT_EQ(Count(log, "liquids.json: compiles again"), 1u) << log;
  EXPECT_EQ(world.get<LiquidKindTable>()->generation, before.generation + 2);
  EXPECT_EQ(world.get<LiquidKindTable>()->content_hash, before.content_hash);
  EXPECT_EQ(world.get<LiquidKindTable>()->last_error, "");
}

TEST(LiquidKinds, ATableSetBeforeTheImportIsKeptAndRefreshed) {
  log::Init(log::Options{});
  kecs::world world;
  ecs::SetSingleton(ecs::Register<LiquidKindTable>(world));
  LiquidKindTable table;
  table.generation = 7;
  world.set(table);
  world.import<LiquidKinds>();
  EXPECT_EQ(world.get<LiquidKindTable>()->generation, 8);
}

}  // namespace
}  // namespace kemlin::matter::flow
