// A matter data buffer as the reload service may hand it over after any edit: verified,
// then compiled; a compiled table holds its invariants.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/matter/internal/compile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::flatbuffers::Verifier verifier(data, size);
  if (!verifier.VerifyBuffer<kemlin::matter::config::Matters>(nullptr)) return 0;
  kemlin::matter::MatterTable table;
  if (!kemlin::matter::CompileMatters(::flatbuffers::GetRoot<kemlin::matter::config::Matters>(data), table).empty()) {
    return 0;
  }
  if (table.matters.size() != table.matter_names.size() || table.matters.empty()) std::abort();
  for (const kemlin::matter::MatterRecord& m : table.matters) {
    unsigned sum = 0;
    for (int i = 0; i < m.share_count; ++i) {
      if (m.shares[i].element >= table.elements.size()) std::abort();
      sum += m.shares[i].permille;
    }
    if (sum != 1000 || !(m.solid.density > 0) || !(m.gas.heat_capacity > 0)) std::abort();
  }
  for (std::size_t i = 1; i < table.overrides.size(); ++i) {
    const auto& a = table.overrides[i - 1];
    const auto& b = table.overrides[i];
    if (a.matter > b.matter || (a.matter == b.matter && a.property >= b.property)) std::abort();
  }
  return 0;
}
