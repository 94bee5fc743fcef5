// A liquid kinds buffer as the reload service may hand it over after any edit: verified,
// then compiled; every compiled liquid's parts sum to 1000 within one mixing group.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/matter/flow/kinds/internal/compile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::flatbuffers::Verifier verifier(data, size);
  if (!verifier.VerifyBuffer<kemlin::matter::flow::config::LiquidTable>(nullptr)) return 0;
  kemlin::matter::flow::LiquidKindTable table;
  const auto* root = ::flatbuffers::GetRoot<kemlin::matter::flow::config::LiquidTable>(data);
  if (!kemlin::matter::flow::CompileLiquids(root, table).empty()) return 0;
  for (const auto& liquid : table.liquids) {
    unsigned sum = 0;
    for (int i = 0; i < liquid.part_count; ++i) {
      if (liquid.parts[i].ingredient >= table.ingredients.size()) std::abort();
      if (table.ingredients[liquid.parts[i].ingredient].mixes_hash != liquid.mixes_hash) std::abort();
      sum += liquid.parts[i].permille;
    }
    if (sum != 1000) std::abort();
  }
  return 0;
}
