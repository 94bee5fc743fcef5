#pragma once

// Test data of the rigid ground: a small matter table (rock, sand, water, air, ice), a few
// matter sources, and cells made from (matter, share) pairs.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "engine/matter/api/matter_table.h"
#include "engine/matter/api/source.h"
#include "engine/matter/rigid/api/rigid_store.h"

namespace kemlin::matter::rigid::test {

enum TestMatter : std::uint16_t { kRock = 0, kSand = 1, kWater = 2, kAir = 3, kSoft = 4, kOre = 5 };

inline MatterRecord Row(const std::string& name, float solid_density, float strength, float hardness) {
  MatterRecord m;
  m.name_hash = NameHash(name);
  for (PhaseRecord* p : {&m.solid, &m.liquid, &m.gas}) {
    p->density = solid_density;
    p->heat_capacity = 1000;
  }
  m.solid.strength_mpa = strength;
  m.solid.hardness_mohs = hardness;
  return m;
}

// rock: 2700 kg/m^3, 200 MPa, hardness 6. sand: loose. water: melts at 0, boils at 100.
// air: a gas at any ground temperature. soft: strength 0, hardness 1. ore: hardness 6.5.
inline MatterTable TestMatters() {
  MatterTable table;
  MatterRecord rock = Row("rock", 2700, 200, 6);
  MatterRecord sand = Row("sand", 1600, 0, 7);
  sand.grain_mm = 0.5f;
  MatterRecord water = Row("water", 917, 0, 1.5f);
  water.liquid.density = 1000;
  water.gas.density = 0.6f;
  water.melt_c = 0;
  water.boil_c = 100;
  water.latent_melt = 334000;
  water.latent_boil = 2260000;
  MatterRecord air = Row("air", 1.3f, 0, 0);
  air.gas.density = 1.2f;
  air.melt_c = -220;
  air.boil_c = -195;
  air.latent_melt = 10000;
  air.latent_boil = 200000;
  MatterRecord soft = Row("soft", 2700, 0, 1);
  MatterRecord ore = Row("ore", 5000, 100, 6.5f);
  for (auto& [row, name] : {std::pair{rock, "rock"}, std::pair{sand, "sand"}, std::pair{water, "water"},
                             std::pair{air, "air"}, std::pair{soft, "soft"}, std::pair{ore, "ore"}}) {
    table.matters.push_back(row);
    table.matter_names.push_back(name);
  }
  return table;
}

// A cell of the given parts; `natural` 0.
inline GroundCell Cell(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> parts, std::uint8_t loose = 0) {
  GroundCell cell;
  for (const auto& [matter, share] : parts) cell.parts[cell.count++] = {matter, share};
  cell.loose = loose;
  return cell;
}

inline GroundCell Whole(std::uint16_t matter, std::uint8_t loose = 0) { return Cell({{matter, kWholeShare}}, loose); }

inline MatterMix Mix(std::uint16_t matter) {
  MatterMix mix;
  mix.entries[0] = {matter, kWholeShare};
  mix.count = 1;
  return mix;
}

// What a function of the cell (not the millimetre point) says; counts its samples.
class FunctionSource : public Source {
 public:
  explicit FunctionSource(std::function<MatterMix(std::int64_t, std::int64_t, std::int64_t)> at) : at_(std::move(at)) {}
  MatterMix Sample(std::int64_t x_mm, std::int64_t y_mm, std::int64_t z_mm) const override {
    ++samples;
    return at_(x_mm, y_mm, z_mm);
  }
  mutable std::int64_t samples = 0;

 private:
  std::function<MatterMix(std::int64_t, std::int64_t, std::int64_t)> at_;
};

// One matter below y = 0 mm (cells y < 0), air above.
inline FunctionSource GroundOf(std::uint16_t matter) {
  return FunctionSource([matter](std::int64_t, std::int64_t y, std::int64_t) { return y < 0 ? Mix(matter) : Mix(kAir); });
}

inline FunctionSource Everywhere(std::uint16_t matter) {
  return FunctionSource([matter](std::int64_t, std::int64_t, std::int64_t) { return Mix(matter); });
}

}  // namespace kemlin::matter::rigid::test
