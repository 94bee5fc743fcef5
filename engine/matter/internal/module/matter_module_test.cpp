#include "engine/matter/api/matter_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/datareload/api/data_reload.h"
#include "engine/datareload/tests/captured_log.h"
#include "engine/datareload/tests/checkout.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/source.h"
#include "engine/matter/tests/json_buffer.h"
#include "engine/text/api/text_file.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::matter {
namespace {

constexpr const char* kJson = "engine/matter/internal/matter.json";
constexpr const char* kSchema = "engine/matter/internal/matter.fbs";
constexpr const char* kRefused = "matter.json refused, keeping the last good table: ";
constexpr const char* kAgain = "matter.json: compiles again";

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

std::size_t Count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

const datareload::DataFileRegistration& Entry() {
  const datareload::DataFileRegistration* entry = datareload::FindDataFile(kJson);
  if (entry == nullptr) ADD_FAILURE() << "matter.json is not registered";
  static const datareload::DataFileRegistration none;
  return entry != nullptr ? *entry : none;
}

std::string Apply(kecs::world& world, const std::vector<std::uint8_t>& bytes) {
  return Entry().apply(world, std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

// The shipped file with water's hydrogen share changed.
std::string WaterHydrogen(int permille) {
  std::string json = test::ReadSourceFile(kJson);
  const std::size_t water = json.find("\"name\": \"water\"");
  const std::size_t h = json.find("\"permille\": 112", water);
  EXPECT_NE(h, std::string::npos);
  json.replace(h, std::strlen("\"permille\": 112"), "\"permille\": " + std::to_string(permille));
  return json;
}

class MatterModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { log::Init(log::Options{}); }
};

TEST_F(MatterModuleTest, ImportCompilesTheBuiltInDataBeforeTheFirstTick) {
  kecs::world world;
  world.import<Matter>();
  const MatterTable* table = world.get<MatterTable>();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->generation, 1);
  EXPECT_EQ(table->last_error, "");
  EXPECT_EQ(table->elements.size(), 20u);
  EXPECT_EQ(table->properties.size(), 9u);
  EXPECT_EQ(table->matters.size(), 27u);
  EXPECT_EQ(table->overrides.size(), 4u);
  EXPECT_EQ(table->reactions.size(), 2u);
  EXPECT_NE(table->last_buffer, nullptr);
  ASSERT_NE(world.get<SourceRef>(), nullptr);
  EXPECT_EQ(world.get<SourceRef>()->source, nullptr);
  ASSERT_NE(world.get<ExchangeLedger>(), nullptr);
  EXPECT_EQ(world.get<ExchangeLedger>()->names, std::vector<std::string>{"world"});
  for (const kecs::entity_t component :
       {world.id<MatterTable>(), world.id<SourceRef>(), world.id<ExchangeLedger>()}) {
    EXPECT_TRUE(ecs::TraitsOf(world, component).derived);
  }
  EXPECT_NE(world.lookup("::kemlin::matter::Matter::MatterRefresh").id(), 0u);
  EXPECT_NE(world.lookup("::kemlin::matter::Matter::MatterExchangeSeal").id(), 0u);
  EXPECT_EQ(SampleAt(*world.get<SourceRef>(), 1, 2, 3).count, 0);

  // A tick without new data changes nothing; the seal runs once per tick.
  const std::uint64_t hash = table->content_hash;
  Tick(world);
  Tick(world);
  EXPECT_EQ(world.get<MatterTable>()->generation, 1);
  EXPECT_EQ(world.get<MatterTable>()->content_hash, hash);
  EXPECT_EQ(world.get<ExchangeLedger>()->step, 2u);
}

TEST_F(MatterModuleTest, ValuesSetBeforeTheImportAreKept) {
  kecs::world world;
  ecs::SetSingleton(ecs::Register<ExchangeLedger>(world));
  ecs::SetSingleton(ecs::Register<MatterTable>(world));
  ExchangeLedger ledger;
  ledger.OpenAccount("flow");
  world.set(ledger);
  MatterTable table;
  table.generation = 41;
  world.set(table);
  world.import<Matter>();
  EXPECT_EQ(world.get<ExchangeLedger>()->names.size(), 2u);
  EXPECT_EQ(world.get<MatterTable>()->generation, 42);  // refreshed on top
}

TEST_F(MatterModuleTest, ARefusedEditKeepsTheLastGoodTableAndRecoveryIsLoggedOnce) {
  kecs::world world;
  world.import<Matter>();
  std::vector<std::uint8_t> none;
  EXPECT_EQ(Apply(world, none), "empty file");
  EXPECT_EQ(Apply(world, {1, 2, 3, 4, 5}), "not a valid buffer of the schema");
  EXPECT_EQ(Apply(world, std::vector<std::uint8_t>(16, 0)), "not a valid buffer of the schema");
  EXPECT_EQ(Apply(world, {0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), "not a valid buffer of the schema");
  const MatterTable before = *world.get<MatterTable>();

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Apply(world, test::JsonBuffer(kSchema, WaterHydrogen(111))), "");
  Tick(world);
  Tick(world);
  std::string log = datareload::test::CapturedLog();
  const std::string message = "matter 'water': elements sum to 999 permille, not 1000";
  EXPECT_EQ(Count(log, kRefused + message), 1u) << log;
  const MatterTable& refused = *world.get<MatterTable>();
  EXPECT_EQ(refused.generation, before.generation);
  EXPECT_EQ(refused.content_hash, before.content_hash);
  EXPECT_EQ(refused.matter_names, before.matter_names);
  EXPECT_EQ(refused.last_error, message);

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Apply(world, test::JsonBuffer(kSchema, WaterHydrogen(112))), "");
  Tick(world);
  ASSERT_EQ(Apply(world, test::JsonBuffer(kSchema, WaterHydrogen(112))), "");
  Tick(world);
  Tick(world);
  log = datareload::test::CapturedLog();
  EXPECT_EQ(Count(log, kAgain), 1u) << log;
  EXPECT_EQ(Count(log, kRefused), 0u) << log;
  const MatterTable& again = *world.get<MatterTable>();
  EXPECT_EQ(again.generation, before.generation + 2);  // the same bytes twice compile twice
  EXPECT_EQ(again.content_hash, before.content_hash);
  EXPECT_EQ(again.last_error, "");
}

// Several systems post one tick's records in whatever order the world runs them; the
// seal at the end of the tick gives the same lists and totals.
ExchangeLedger TickWithPosters(const std::vector<Exchange>& records, const std::vector<int>& system_order) {
  kecs::world world;
  world.import<Matter>();
  ExchangeLedger& ledger = *world.get_mut<ExchangeLedger>();
  for (const char* name : {"flow", "body", "vessel"}) ledger.OpenAccount(name);
  for (const int system : system_order) {
    const kecs::entity poster = ecs::SystemKind<ecs::phase::Sim>(world.system(("Post" + std::to_string(system)).c_str()))
                                    .run([&records, system](kecs::iter& it) {
                                      while (it.next()) {
                                      }
                                      ExchangeLedger* l = it.world().get_mut<ExchangeLedger>();
                                      for (std::size_t i = static_cast<std::size_t>(system); i < records.size(); i += 3) {
                                        EXPECT_TRUE(l->Post(records[i]));
                                      }
                                    });
    ecs::SystemWrites<ExchangeLedger>(poster);
  }
  Tick(world);
  return *world.get<ExchangeLedger>();
}

TEST_F(MatterModuleTest, TheSealHidesWhichSystemPostedFirst) {
  std::vector<Exchange> records;
  for (int i = 0; i < 300; ++i) {
    Exchange e;
    e.from = static_cast<std::uint16_t>(i % 4);
    e.to = static_cast<std::uint16_t>((i + 1 + i / 4) % 4 == e.from ? (e.from + 1) % 4 : (i + 1 + i / 4) % 4);
    e.matter = static_cast<std::uint16_t>(i % 3);
    e.amount_mg = (i * 37) % 5 * 100;
    e.heat_mj = e.amount_mg == 0 ? 11 : (i * 13) % 7;
    e.position_mm = {i % 2, (i / 2) % 2, 0};
    records.push_back(e);
  }
  const ExchangeLedger a = TickWithPosters(records, {0, 1, 2});
  const ExchangeLedger b = TickWithPosters(records, {2, 0, 1});
  ASSERT_EQ(a.sealed.size(), records.size());
  ASSERT_EQ(b.sealed.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_FALSE(SealsBefore(a.sealed[i], b.sealed[i]) || SealsBefore(b.sealed[i], a.sealed[i])) << i;
  }
  ASSERT_EQ(a.accounts.size(), b.accounts.size());
  std::vector<std::int64_t> sums(3, 0);
  std::int64_t heat = 0;
  for (std::size_t k = 0; k < a.accounts.size(); ++k) {
    EXPECT_EQ(a.accounts[k].balance_mg, b.accounts[k].balance_mg);
    EXPECT_EQ(a.accounts[k].heat_mj, b.accounts[k].heat_mj);
    for (std::size_t m = 0; m < a.accounts[k].balance_mg.size(); ++m) sums[m] += a.accounts[k].balance_mg[m];
    heat += a.accounts[k].heat_mj;
  }
  EXPECT_EQ(sums, std::vector<std::int64_t>(3, 0));
  EXPECT_EQ(heat, 0);
}

// The real road: the reload service watches a checkout and the next tick compiles.
TEST_F(MatterModuleTest, InACheckoutAnEditedFileIsCompiledAtTheNextTick) {
  namespace fs = std::filesystem;
  const testkit::TempFolder folder("kemlin-matter-");
  const fs::path checkout = folder.path();
  fs::create_directories(checkout / "engine/matter/internal");
  for (const char* file : {kJson, kSchema}) {
    fs::copy_file(fs::path(std::getenv("KEMLIN_SOURCE_DIR")) / file, checkout / file);
  }
  const testkit::ScopedEnv workspace("BUILD_WORKSPACE_DIRECTORY", checkout.string());
  {
    kecs::world world;
    world.import<datareload::DataReloadModule>();
    world.import<Matter>();
    const auto frame = [&] {
      world.run_pipeline(ecs::FramePipeline(world), 0.016f);
      Tick(world);
    };
    // Let the watcher take the file as it stands before editing it.
    datareload::test::RunFramesFor(frame, std::chrono::milliseconds(1500));
    const std::int32_t generation = world.get<MatterTable>()->generation;

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(text::WriteTextFileReplacing((checkout / kJson).string(), WaterHydrogen(111)), "");
    EXPECT_TRUE(datareload::test::RunFramesUntil(frame, [&] { return !world.get<MatterTable>()->last_error.empty(); }));
    datareload::test::RunFramesFor(frame, std::chrono::milliseconds(200));
    std::string log = datareload::test::CapturedLog();
    EXPECT_EQ(Count(log, std::string(kRefused) + "matter 'water': elements sum to 999 permille, not 1000"), 1u)
        << log;
    EXPECT_EQ(world.get<MatterTable>()->generation, generation);

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(text::WriteTextFileReplacing((checkout / kJson).string(), WaterHydrogen(112)), "");
    EXPECT_TRUE(datareload::test::RunFramesUntil(frame, [&] { return world.get<MatterTable>()->last_error.empty(); }));
    log = datareload::test::CapturedLog();
    EXPECT_EQ(Count(log, kAgain), 1u) << log;
    EXPECT_EQ(world.get<MatterTable>()->generation, generation + 1);
  }
}

}  // namespace
}  // namespace kemlin::matter
