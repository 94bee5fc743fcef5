#include "engine/matter/api/heat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/matter/internal/compile.h"
#include "engine/matter/internal/matter_data_file.h"

namespace kemlin::matter {
namespace {

MatterRecord Water() {
  MatterRecord w;
  w.solid.heat_capacity = 2050;
  w.liquid.heat_capacity = 4182;
  w.gas.heat_capacity = 2010;
  w.melt_c = 0;
  w.boil_c = 100;
  w.latent_melt = 334000;
  w.latent_boil = 2257000;
  return w;
}

TEST(StateFromHeat, FollowsThePathThroughBothPlateaus) {
  const MatterRecord water = Water();
  const double melt = 273.15 * 2050;
  const double boil = melt + 334000 + 100 * 4182;
  struct Case {
    double heat;
    double temperature;
    int phase;
    double share;
  };
  const Case cases[] = {
      {melt, 0, 0, 0},
      {melt + 167000, 0, 0, 0.5},
      {boil, 100, 1, 0},
      {boil + 2257000 / 4.0, 100, 1, 0.25},
      {boil + 2257000 + 2010 * 10, 110, 2, 0},
      {melt + 334000 + 4182 * 20, 20, 1, 0},
      {-5, -273.15, 0, 0},
      {0, -273.15, 0, 0},
  };
  for (const Case& c : cases) {
    const HeatState s = StateFromHeat(water, c.heat);
    EXPECT_NEAR(s.temperature_c, c.temperature, 1e-9) << c.heat;
    EXPECT_EQ(s.phase, c.phase) << c.heat;
    EXPECT_NEAR(s.share, c.share, 1e-12) << c.heat;
  }
}

TEST(StateFromHeat, NeverMeltingAndSublimingMatters) {
  MatterRecord rock = Water();
  rock.melt_c = kNever;
  rock.solid.heat_capacity = 800;
  const HeatState hot = StateFromHeat(rock, 800.0 * (273.15 + 50000));
  EXPECT_EQ(hot.phase, 0);
  EXPECT_NEAR(hot.temperature_c, 50000, 1e-6);

  MatterRecord co2 = Water();
  co2.melt_c = co2.boil_c = -78.5f;
  co2.latent_melt = 0;
  co2.latent_boil = 571000;
  co2.solid.heat_capacity = 850;
  const double start = (273.15 + co2.melt_c) * 850;
  const HeatState below = StateFromHeat(co2, start);
  EXPECT_EQ(below.phase, 0);
  const HeatState boiling = StateFromHeat(co2, start + 1000);
  EXPECT_EQ(boiling.phase, 1);
  EXPECT_NEAR(boiling.temperature_c, -78.5, 1e-6);
  EXPECT_NEAR(boiling.share, 1000.0 / 571000, 1e-12);
}

MatterTable BuiltIn() {
  MatterTable table;
  EXPECT_EQ(CompileMatters(MattersData(), table), "");
  return table;
}

MatterMix Mix(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> entries) {
  MatterMix mix;
  for (const auto& [matter, share] : entries) mix.entries[mix.count++] = {matter, share};
  return mix;
}

TEST(PropertyOf, MixesByTheRuleOfTheProperty) {
  MatterTable table = BuiltIn();
  const std::uint16_t water = NameIndex(table.matter_names, "water");
  const std::uint16_t sand = NameIndex(table.matter_names, "sand");
  const std::uint16_t salt = NameIndex(table.matter_names, "salt");
  const std::uint16_t tension = NameIndex(table.property_names, "surface_tension_n_m");
  const std::uint16_t hydration = NameIndex(table.property_names, "hydration");
  const std::uint16_t gravity = NameIndex(table.property_names, "gravity_scale");

  EXPECT_EQ(table.PropertyOf(MatterMix{}, gravity, 1), 1.0f);
  EXPECT_EQ(table.PropertyOf(Mix({{water, kWholeShare}}), 60000, 1), 0.0f);
  // VolumeMean: plain volume weights.
  EXPECT_FLOAT_EQ(table.PropertyOf(Mix({{water, 8192}, {sand, 24576}}), tension, 1), 0.072f * 0.25f);
  // MassMean of one matter is its value at any share; of two, weighted by density of the phase.
  EXPECT_FLOAT_EQ(table.PropertyOf(Mix({{water, 100}}), hydration, 1), 1.0f);
  const double rho_w = table.matters[water].liquid.density;
  const double rho_s = table.matters[salt].liquid.density;
  EXPECT_FLOAT_EQ(table.PropertyOf(Mix({{water, 16384}, {salt, 16384}}), hydration, 1),
                  static_cast<float>(rho_w / (rho_w + rho_s)));

  // The other rules on a property switched to them.
  const std::uint16_t toxicity = NameIndex(table.property_names, "toxicity");
  const MatterMix salty = Mix({{salt, 16384}, {water, 16384}});
  table.properties[toxicity].mix = static_cast<std::uint8_t>(MixRule::Max);
  EXPECT_EQ(table.PropertyOf(salty, toxicity, 0), 1.0f);
  table.properties[toxicity].mix = static_cast<std::uint8_t>(MixRule::Min);
  EXPECT_EQ(table.PropertyOf(salty, toxicity, 0), 0.0f);
  table.properties[toxicity].mix = static_cast<std::uint8_t>(MixRule::Harmonic);
  EXPECT_EQ(table.PropertyOf(salty, toxicity, 0), 0.0f);
  EXPECT_FLOAT_EQ(table.PropertyOf(Mix({{salt, 16384}}), toxicity, 0), 2.0f);
  table.properties[toxicity].mix = 9;
  EXPECT_EQ(table.PropertyOf(salty, toxicity, 0), 0.0f);
}

TEST(BlendMatters, OneMatterReproducesItsRecord) {
  const MatterTable table = BuiltIn();
  const std::uint16_t granite = NameIndex(table.matter_names, "granite");
  const MatterRecord& m = table.matters[granite];
  const MatterRecord b = BlendMatters(table.matters, Mix({{granite, kWholeShare}}));
  EXPECT_EQ(b.name_hash, 0u);
  EXPECT_EQ(b.solid.density, m.solid.density);
  EXPECT_EQ(b.liquid.heat_capacity, m.liquid.heat_capacity);
  EXPECT_EQ(b.gas.n_r, m.gas.n_r);
  EXPECT_FLOAT_EQ(b.liquid.viscosity_mpa_s, m.liquid.viscosity_mpa_s);
  EXPECT_EQ(b.melt_c, m.melt_c);
  EXPECT_EQ(b.boil_c, kNever);
  EXPECT_EQ(b.latent_melt, m.latent_melt);
  EXPECT_EQ(b.soil_ph, m.soil_ph);
  ASSERT_EQ(b.share_count, m.share_count);
  // The same shares by permille, largest first, ties by element index.
  std::vector<ElementShareRecord> expected(m.shares, m.shares + m.share_count);
  std::sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) {
    return x.permille != y.permille ? x.permille > y.permille : x.element < y.element;
  });
  for (int i = 0; i < m.share_count; ++i) {
    EXPECT_EQ(b.shares[i].element, expected[i].element);
    EXPECT_EQ(b.shares[i].permille, expected[i].permille);
  }
  const MatterRecord empty = BlendMatters(table.matters, MatterMix{});
  EXPECT_EQ(empty.soil_ph, 7.0f);
  EXPECT_EQ(empty.melt_c, kNever);
  EXPECT_EQ(empty.share_count, 0);
}

TEST(BlendMatters, MixesByVolumeMassAndLogarithm) {
  std::vector<MatterRecord> matters(2);
  matters[0].solid.density = 1000;
  matters[1].solid.density = 3000;
  matters[0].liquid.heat_capacity = 100;
  matters[1].liquid.heat_capacity = 500;
  matters[0].liquid.viscosity_mpa_s = 1;
  matters[1].liquid.viscosity_mpa_s = 10000;
  matters[0].melt_c = 100;
  matters[1].melt_c = kNever;
  matters[0].boil_c = 200;
  matters[1].boil_c = 400;
  matters[0].shares[0] = {3, 1000};
  matters[0].share_count = 1;
  matters[1].shares[0] = {1, 600};
  matters[1].shares[1] = {3, 400};
  matters[1].share_count = 2;
  const MatterRecord b = BlendMatters(matters, Mix({{0, 16384}, {1, 16384}}));
  EXPECT_FLOAT_EQ(b.solid.density, 2000.0f);                  // by volume
  EXPECT_FLOAT_EQ(b.liquid.heat_capacity, 0.25f * 100 + 0.75f * 500);  // by mass
  EXPECT_FLOAT_EQ(b.liquid.viscosity_mpa_s, 100.0f);          // geometric
  EXPECT_EQ(b.melt_c, kNever);
  EXPECT_FLOAT_EQ(b.boil_c, 300.0f);
  // Element 3: 0.25 * 1000 + 0.75 * 400 = 550; element 1: 0.75 * 600 = 450.
  ASSERT_EQ(b.share_count, 2);
  EXPECT_EQ(b.shares[0].element, 3);
  EXPECT_EQ(b.shares[0].permille, 550);
  EXPECT_EQ(b.shares[1].element, 1);
  EXPECT_EQ(b.shares[1].permille, 450);
}

TEST(BlendMatters, TenElementsKeepTheEightHeaviest) {
  std::vector<MatterRecord> matters(2);
  const std::uint16_t first[5] = {300, 250, 200, 150, 100};
  const std::uint16_t second[5] = {30, 25, 20, 15, 910};
  for (int i = 0; i < 5; ++i) {
    matters[0].shares[i] = {static_cast<std::uint16_t>(i), first[i]};
    matters[1].shares[i] = {static_cast<std::uint16_t>(10 + i), second[i]};
  }
  matters[0].share_count = matters[1].share_count = 5;
  matters[0].solid.density = matters[1].solid.density = 1000;
  const MatterRecord b = BlendMatters(matters, Mix({{0, 16384}, {1, 16384}}));
  // Totals (per matter halved): 455 (14), 150, 125, 100, 75, 50, then 15 (10), 12.5 (11).
  const std::uint16_t elements[8] = {14, 0, 1, 2, 3, 4, 10, 11};
  const double totals[8] = {455, 150, 125, 100, 75, 50, 15, 12.5};
  double u = 0;
  for (const double t : totals) u += t;
  ASSERT_EQ(b.share_count, 8);
  int given = 0;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(b.shares[i].element, elements[i]);
    const int expected = i < 7 ? static_cast<int>(std::floor(totals[i] * 1000 / u)) : 1000 - given;
    EXPECT_EQ(b.shares[i].permille, expected) << i;
    given += b.shares[i].permille;
  }
  EXPECT_EQ(given, 1000);
}

}  // namespace
}  // namespace kemlin::matter
