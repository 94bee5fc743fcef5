#pragma once

// A small matter table for vessel tests: water (liquid 1000 kg/m3), oil (800), dust (no
// liquid density), salt (2000), mud (1500).

#include "engine/matter/api/matter_table.h"

namespace kemlin::matter::vessel::test {

inline MatterTable SmallTable() {
  MatterTable table;
  const struct {
    const char* name;
    float density;
  } rows[] = {{"water", 1000}, {"oil", 800}, {"dust", 0}, {"salt", 2000}, {"mud", 1500}};
  for (const auto& row : rows) {
    MatterRecord record;
    record.name_hash = NameHash(row.name);
    record.liquid.density = row.density;
    table.matters.push_back(record);
    table.matter_names.emplace_back(row.name);
  }
  table.generation = 1;
  return table;
}

inline constexpr std::uint16_t kWater = 0, kOil = 1, kDust = 2, kSalt = 3, kMud = 4;

}  // namespace kemlin::matter::vessel::test
