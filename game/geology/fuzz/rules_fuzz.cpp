// A geology data buffer as the reload service may hand it over after any edit: verified,
// compiled, and the compiled rules sampled at a few points; compiled rules hold their
// invariants and the kernels stay inside their tables whatever the numbers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "game/geology/api/geology_kernels.h"
#include "game/geology/internal/compile.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool ValidRow(const kemlin::geology::GeologyTable& t, std::uint32_t row) { return row < t.rows.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::geology;
  ::flatbuffers::Verifier verifier(data, size);
  if (!verifier.VerifyBuffer<config::Geology>(nullptr)) return 0;
  GeologyTable table;
  if (!CompileGeology(::flatbuffers::GetRoot<config::Geology>(data), table).empty()) {
    Check(table.rows.empty() && table.strata.empty() && table.generation == 0);
    return 0;
  }
  Check(table.rows.size() == table.row_names.size() && table.rows.size() <= kMaxRows);
  Check(!table.strata.empty() && table.strata.size() <= kMaxStrata && table.veins.size() <= kMaxVeins);
  for (const StratumRecord& s : table.strata) Check(ValidRow(table, s.rock_row) && ValidRow(table, s.weathered_row));
  for (const VeinRecord& v : table.veins) {
    Check(ValidRow(table, v.ore_row));
    Check(table.strata.size() == 32 || v.host_mask == 0xFFFFFFFFu || (v.host_mask >> table.strata.size()) == 0);
  }
  Check(ValidRow(table, table.pore_wet_row) && ValidRow(table, table.pore_dry_row) && ValidRow(table, table.humus_row));
  for (const GeoRow& row : table.rows) Check(row.drainage >= 0.0f && row.drainage <= 1.0f);

  const GeologySeeds seeds = DeriveGeologySeeds(size);
  GeoPoint points[6] = {{0, 0, 0, 10, 0},        {12.5f, -40, -7, 3, 0.2f},   {-900, 5, 300, 5.5f, 2},
                        {1e6f, -1e6f, 1e6f, 0, 0}, {3, 2.9f, 4, 3, 0.5f}, {-20, -300, 20, 40, 0.05f}};
  PackedSample samples[6];
  SampleMatter(table, seeds, points, samples);
  for (const PackedSample& s : samples) {
    Check(s.count <= 3);
    for (int i = 0; i < 4; ++i) Check(i < s.count ? ValidRow(table, s.pairs[i].row) : s.pairs[i].row == kNoRow);
  }
  SoilSample soils[6];
  SampleSoil(table, seeds, points, soils);
  for (const SoilSample& s : soils) Check(s.metalRow == kNoRow || ValidRow(table, s.metalRow));
  return 0;
}
