#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include <vector>

#include "engine/matter/flow/api/tuning.h"
#include "engine/matter/flow/internal/tuning_data_file.h"

namespace kemlin::matter::flow {
namespace {

TEST(LiquidTuning, BuiltInDefaultIsWaterWithSchemaDefaults) {
  const config::LiquidTuning* tuning = LiquidTuningData();
  ASSERT_NE(tuning, nullptr);
  ASSERT_NE(tuning->matter(), nullptr);
  EXPECT_EQ(tuning->matter()->str(), "water");
  const LiquidSettings s = CurrentSettings();
  EXPECT_EQ(s.flow.gravity, 9.8100004196167);
  EXPECT_EQ(s.flow.manning_n, 0.029999999329447746);
  EXPECT_EQ(s.ticks_per_flow_step, 2);
  EXPECT_EQ(s.flow.dt, 2.0 / 64.0);
  EXPECT_EQ(s.flow.wet_um, 1000);
  EXPECT_EQ(s.flow.calm_um, 100);
  EXPECT_EQ(s.sleep_after_steps, 64);
  EXPECT_EQ(s.ticks_per_hydrology_step, 64);
}

struct IntervalCase {
  std::int32_t stored;
  std::int32_t used;
};

TEST(LiquidTuning, IntervalsBelowTwoReadAsOne) {
  for (const IntervalCase c : {IntervalCase{0, 1}, IntervalCase{-5, 1}, IntervalCase{1, 1}, IntervalCase{2, 2},
                               IntervalCase{7, 7}}) {
    flatbuffers::FlatBufferBuilder builder;
    config::LiquidTuningBuilder table(builder);
    table.add_ticks_per_flow_step(c.stored);
    table.add_sleep_after_steps(c.stored);
    table.add_ticks_per_hydrology_step(c.stored);
    builder.Finish(table.Finish());
    const LiquidSettings s = SettingsOf(*flatbuffers::GetRoot<config::LiquidTuning>(builder.GetBufferPointer()));
    EXPECT_EQ(s.ticks_per_flow_step, c.used) << c.stored;
    EXPECT_EQ(s.sleep_after_steps, c.used) << c.stored;
    EXPECT_EQ(s.ticks_per_hydrology_step, c.used) << c.stored;
    EXPECT_EQ(s.flow.dt, c.used / 64.0) << c.stored;
  }
}

struct FilmCase {
  float mm;
  std::int32_t um;
};

TEST(LiquidTuning, FilmThresholdsTruncateToMicrometres) {
  for (const FilmCase c : {FilmCase{0.0015f, 1}, FilmCase{0.0009f, 0}, FilmCase{2.5f, 2500}, FilmCase{1e12f, INT32_MAX},
                           FilmCase{-1e12f, INT32_MIN}}) {
    flatbuffers::FlatBufferBuilder builder;
    config::LiquidTuningBuilder table(builder);
    table.add_wet_mm(c.mm);
    table.add_calm_mm(c.mm);
    builder.Finish(table.Finish());
    const LiquidSettings s = SettingsOf(*flatbuffers::GetRoot<config::LiquidTuning>(builder.GetBufferPointer()));
    EXPECT_EQ(s.flow.wet_um, c.um) << c.mm;
    EXPECT_EQ(s.flow.calm_um, c.um) << c.mm;
  }
}

}  // namespace
}  // namespace kemlin::matter::flow
