#include "game/geology/api/gpu_tables.h"

#include "game/geology/internal/pack.h"

namespace kemlin::geology {

GeoGpuTables PackGpuTables(const GeologyTable& rules) {
  GeoGpuTables tables;
  tables.header = PackHeader(rules, GeologySeeds{});
  for (const StratumRecord& s : rules.strata) {
    tables.strata.push_back(GeoStratum{s.rock_row, s.weathered_row, s.thickness_m, s.thickness_var, s.porosity});
  }
  for (const VeinRecord& v : rules.veins) tables.veins.push_back(PackVein(v));
  tables.rows = rules.rows;
  if (tables.veins.empty()) tables.veins.push_back(GeoVein{});
  if (tables.rows.empty()) tables.rows.push_back(shader::GeoRow{});
  return tables;
}

const GeoGpuTables& GpuTables() {
  static const GeoGpuTables tables = PackGpuTables(BuiltInRules());
  return tables;
}

}  // namespace kemlin::geology
