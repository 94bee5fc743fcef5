// Fuzzes the material look compile on buffers that pass the schema verifier, as the
// data-reload service hands them over: a compile either fails with a message and no layers,
// or gives six layers whose roles and covers all name one of them.

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "game/terrain/materials/api/look.h"
#include "game/terrain/materials/internal/material_look_generated.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::terrain::materials;
  ::flatbuffers::Verifier verifier(data, size);
  if (!verifier.VerifyBuffer<config::MaterialLook>(nullptr)) return 0;
  CompiledLook look;
  CompileLook(look, data);
  if (!look.error.empty()) {
    if (!look.layers.empty() || !look.names.empty() || !look.matters.empty()) std::abort();
    return 0;
  }
  if (look.layers.size() != kGroundLayers || look.names.size() != kGroundLayers) std::abort();
  const TerrainRoles& r = look.shading.roles;
  for (std::uint32_t index : {r.lawn, r.bare, r.hollow, r.ridge, r.ridge_spared, r.slope, r.cliff, r.meadow_map,
                              r.macro_map, r.soil}) {
    if (index >= kGroundLayers) std::abort();
  }
  if (r.biome_count < 1 || r.biome_count > kMaxBiomes) std::abort();
  return 0;
}
