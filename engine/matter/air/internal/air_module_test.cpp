#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <optional>
#include <random>

#include "engine/datareload/api/data_file.h"
#include "engine/datareload/tests/apply.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/air/api/air.h"
#include "engine/matter/air/api/air_store.h"
#include "engine/matter/air/internal/step.h"
#include "engine/matter/air/internal/test_support.h"
#include "engine/matter/air/internal/tuning_generated.h"
#include "engine/serialize/api/ecs_state.h"

namespace kemlin::matter::air {
namespace {

using serialize::StateChunk;
using test::HeatMj;
using test::Release;

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

const serialize::StateStore& Block(const kecs::world& world) {
  for (const auto& listed : serialize::ListStateStores(world, serialize::kSelectAll)) {
    if (listed.store.name == "kemlin::matter::air::Cells") return listed.store;
  }
  static const serialize::StateStore none;
  ADD_FAILURE() << "no air block";
  return none;
}

std::vector<StateChunk> Save(const kecs::world& world) { return serialize::CollectStateChunks(world, Block(world)); }

std::string ApplyTuning(kecs::world& world, const std::vector<std::uint8_t>& bytes) {
  return datareload::test::ApplyDataFile(world, "engine/matter/air/internal/tuning.json", bytes);
}

std::vector<std::uint8_t> TuningBuffer(int ticks_per_step) {
  ::flatbuffers::FlatBufferBuilder builder;
  const auto name = builder.CreateString("air");
  config::AirTuningBuilder tuning(builder);
  tuning.add_ambient_matter(name);
  if (ticks_per_step != 8) tuning.add_ticks_per_step(ticks_per_step);
  builder.Finish(tuning.Finish());
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

class AirWorldTest : public ::testing::Test {
 protected:
  AirWorldTest() {
    world.import<Matter>();
    world.import<Air>();
    world.get_mut<SourceRef>()->source = &rock;
  }
  ~AirWorldTest() override { world.get_mut<SourceRef>()->source = nullptr; }

  // Two gases over rock, under the ceiling, with wind; released over the first ticks.
  std::vector<GasTransfer> Releases() const {
    std::vector<GasTransfer> r;
    for (int i = 0; i < 6; ++i) {
      r.push_back(Release("carbon_dioxide", 3000000 + i * 777, HeatMj("carbon_dioxide", 3000000, 40), 1000 * i,
                          500 + 300 * i, -4000 + 2500 * i));
      r.push_back(Release("water", 2000000 + i, HeatMj("water", 2000000, 130), -9000 + 4000 * i,
                          799000 - 16000 * i, 3000));
    }
    return r;
  }

  test::RockBelowZero rock;
  kecs::world world;
};

TEST_F(AirWorldTest, AnEmptyInboxLeavesStepsAndOutboxAlone) {
  world.get_mut<AirStats>()->steps = 5;
  world.get_mut<AirOutbox>()->records.push_back(GasTransfer{});
  Tick(world);
  EXPECT_EQ(world.get<AirStats>()->steps, 5u);
  EXPECT_EQ(world.get<AirWorld>()->ticks, 0u);
  EXPECT_TRUE(world.get<AirOutbox>()->records.empty());  // an idle air shows no records
  EXPECT_TRUE(Save(world).empty());
}

TEST_F(AirWorldTest, EveryMilligramAndMillijouleIsAccountedAfterEveryStep) {
  world.get_mut<AirWeather>()->wind_x_mm_s = 2500;
  world.get_mut<AirWeather>()->wind_z_mm_s = -1200;
  const std::vector<GasTransfer> releases = Releases();
  std::int64_t released_mass = 0, released_heat = 0, out_mass = 0, out_heat = 0;
  std::uint64_t steps = 0;
  for (int tick = 0; tick < 400; ++tick) {
    if (tick < 24 && tick % 2 == 0) {
      const GasTransfer& r = releases[static_cast<std::size_t>(tick / 2) % releases.size()];
      world.get_mut<AirInbox>()->records.push_back(r);
      released_mass += r.mass_mg;
      released_heat += r.heat_mj;
    }
    Tick(world);
    const AirStats& stats = *world.get<AirStats>();
    if (stats.steps != steps) {
      steps = stats.steps;
      for (const GasTransfer& r : world.get<AirOutbox>()->records) {
        EXPECT_EQ(r.from, 1);
        out_mass += r.mass_mg;
        out_heat += r.heat_mj;
      }
      EXPECT_TRUE(std::is_sorted(world.get<AirOutbox>()->records.begin(), world.get<AirOutbox>()->records.end(),
                                 GasTransferLess));
    }
    const std::int64_t pending_mass = [&] {
      std::int64_t m = 0;
      for (const GasTransfer& r : world.get<AirInbox>()->records) m += r.mass_mg;
      return m;
    }();
    const std::int64_t pending_heat = [&] {
      std::int64_t h = 0;
      for (const GasTransfer& r : world.get<AirInbox>()->records) h += r.heat_mj;
      return h;
    }();
    ASSERT_EQ(released_mass, stats.mass_mg + out_mass + pending_mass) << "tick " << tick;
    ASSERT_EQ(released_heat, stats.heat_mj + out_heat + pending_heat) << "tick " << tick;
  }
  EXPECT_GT(steps, 40u);
  EXPECT_GT(out_mass, 0);
  EXPECT_EQ(world.get<AirStats>()->gas_kinds, 2u);
}

TEST_F(AirWorldTest, TheSameRecordsInAnyOrderSaveTheSameBytes) {
  std::vector<GasTransfer> releases = Releases();
  std::vector<std::vector<StateChunk>> saved;
  std::mt19937 shuffle(7);
  for (int run = 0; run < 3; ++run) {
    kecs::world w;
    w.import<Matter>();
    w.import<Air>();
    w.get_mut<SourceRef>()->source = &rock;
    w.get_mut<AirInbox>()->records = releases;
    for (int t = 0; t < 20; ++t) Tick(w);
    saved.push_back(Save(w));
    w.get_mut<SourceRef>()->source = nullptr;
    std::shuffle(releases.begin(), releases.end(), shuffle);
  }
  ASSERT_FALSE(saved[0].empty());
  EXPECT_EQ(saved[1], saved[0]);
  EXPECT_EQ(saved[2], saved[0]);
}

TEST_F(AirWorldTest, SaveRestoreSaveIsIdenticalAndARenamedMatterFails) {
  world.get_mut<AirInbox>()->records = Releases();
  for (int t = 0; t < 13; ++t) Tick(world);
  const std::vector<StateChunk> first = Save(world);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back().key, ~std::uint64_t{0});
  const std::uint64_t ticks = world.get<AirWorld>()->ticks;

  kecs::world other;
  other.import<Matter>();
  other.import<Air>();
  ASSERT_TRUE(Block(other).restore(other, first));
  EXPECT_EQ(other.get<AirWorld>()->ticks, ticks);
  EXPECT_EQ(Save(other), first);

  // A counter of the wrong length fails before the cells are touched.
  std::vector<StateChunk> bad = first;
  bad.back().bytes.pop_back();
  EXPECT_FALSE(Block(other).restore(other, bad));
  EXPECT_EQ(other.get<AirWorld>()->ticks, 0u);
  EXPECT_FALSE(other.get<AirWorld>()->store->bricks.empty());

  MatterTable renamed = *other.get<MatterTable>();
  const std::uint16_t co2 = NameIndex(renamed.matter_names, "carbon_dioxide");
  renamed.matter_names[co2] = "carbon_dioxide_gas";
  renamed.matters[co2].name_hash = NameHash("carbon_dioxide_gas");
  other.set(renamed);
  EXPECT_FALSE(Block(other).restore(other, first));
  EXPECT_TRUE(other.get<AirWorld>()->store->gases.empty());
  EXPECT_TRUE(other.get<AirWorld>()->store->bricks.empty());
}

TEST_F(AirWorldTest, TheCadenceFollowsTheTuningAndRefusedFilesChangeNothing) {
  EXPECT_EQ(ApplyTuning(world, {}), "empty file");
  EXPECT_EQ(ApplyTuning(world, {1, 2, 3, 4, 5, 6, 7, 8}), "not a valid buffer of the schema");
  EXPECT_EQ(ApplyTuning(world, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "not a valid buffer of the schema");
  EXPECT_EQ(ApplyTuning(world, {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "not a valid buffer of the schema");
  EXPECT_EQ(ApplyTuning(world, {0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), "not a valid buffer of the schema");

  // Default: a step on the first busy tick, then every 8 ticks.
  world.get_mut<AirInbox>()->records = {Release("carbon_dioxide", 5000000, 10, 0, 100, 0)};
  std::vector<std::uint64_t> steps;
  for (int t = 0; t < 17; ++t) {
    Tick(world);
    steps.push_back(world.get<AirStats>()->steps);
  }
  EXPECT_EQ(steps[0], 1u);
  EXPECT_EQ(steps[7], 1u);
  EXPECT_EQ(steps[8], 2u);
  EXPECT_EQ(steps[16], 3u);

  ASSERT_EQ(ApplyTuning(world, TuningBuffer(0)), "");
  const std::uint64_t before = world.get<AirStats>()->steps;
  Tick(world);
  Tick(world);
  EXPECT_EQ(world.get<AirStats>()->steps, before + 2);
  ASSERT_EQ(ApplyTuning(world, TuningBuffer(8)), "");
}

}  // namespace
}  // namespace kemlin::matter::air

namespace kemlin::matter::air {
namespace {

struct TuningFields {
  std::optional<float> max_out, diffusion, push, rise_max, rise_gain, cool, ceiling_m;
  std::optional<int> max_cells, ticks;
  const char* ambient = "air";
};

std::vector<std::uint8_t> Tuning(const TuningFields& f) {
  ::flatbuffers::FlatBufferBuilder builder;
  const auto name = builder.CreateString(f.ambient);
  config::AirTuningBuilder t(builder);
  t.add_ambient_matter(name);
  if (f.max_out) t.add_max_out(*f.max_out);
  if (f.diffusion) t.add_diffusion_m2_s(*f.diffusion);
  if (f.push) t.add_push_gain(*f.push);
  if (f.rise_max) t.add_rise_max_m_s(*f.rise_max);
  if (f.rise_gain) t.add_rise_gain_m_s(*f.rise_gain);
  if (f.cool) t.add_cool_per_s(*f.cool);
  if (f.ceiling_m) t.add_ceiling_m(*f.ceiling_m);
  if (f.max_cells) t.add_max_cells(*f.max_cells);
  if (f.ticks) t.add_ticks_per_step(*f.ticks);
  builder.Finish(t.Finish());
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

TEST(AirParamsTest, TheStepReadsTheTuningWithinTheRangesTheUpdateNeeds) {
  const MatterTable& table = test::BuiltInTable();
  const auto params = [&](const TuningFields& f) {
    const std::vector<std::uint8_t> bytes = Tuning(f);
    return MakeParams(*::flatbuffers::GetRoot<config::AirTuning>(bytes.data()), table, AirWeather{1500, -250, 20500},
                      AirStores{}, 0x1'0000'0007);
  };
  const AirStepParams d = params({});
  EXPECT_EQ(d.step_s, 0.125);
  EXPECT_EQ(d.diffusion_m2_s, 0.4000000059604645);
  EXPECT_EQ(d.cool_per_s, 0.05000000074505806);
  EXPECT_EQ(d.ceiling_mm, 800000);
  EXPECT_EQ(d.max_cells, 1024);
  EXPECT_EQ(d.ambient, static_cast<std::int16_t>(test::IndexOf("air")));
  EXPECT_EQ(d.open_air_c, 20.5);
  EXPECT_EQ(d.wind_x_m_s, 1.5);
  EXPECT_EQ(d.wind_z_m_s, -0.25);
  EXPECT_EQ(d.tick, 7u);

  const float nan = std::nanf("");
  const AirStepParams broken = params({.max_out = 3, .diffusion = -1, .push = nan, .rise_max = -2, .rise_gain = nan,
                                       .cool = nan, .ceiling_m = 800.5f, .max_cells = -4, .ticks = -3});
  EXPECT_EQ(broken.max_out, 1.0);
  EXPECT_EQ(broken.diffusion_m2_s, 0.0);
  EXPECT_EQ(broken.push_gain, 0.0);
  EXPECT_EQ(broken.rise_max_m_s, 0.0);
  EXPECT_EQ(broken.rise_gain_m_s, 0.0);
  EXPECT_EQ(broken.cool_per_s, 0.0);
  EXPECT_EQ(broken.ceiling_mm, 800500);
  EXPECT_EQ(broken.max_cells, 1);
  EXPECT_EQ(broken.step_s, 1.0 / 64);
  EXPECT_EQ(params({.max_out = nan}).max_out, 0.0);
  EXPECT_EQ(params({.ceiling_m = 0.0004f}).ceiling_mm, 0);
  EXPECT_EQ(params({.ambient = "nitrogen"}).ambient, -1);
  EXPECT_EQ(params({.ambient = ""}).ambient, -1);
}

}  // namespace
}  // namespace kemlin::matter::air
