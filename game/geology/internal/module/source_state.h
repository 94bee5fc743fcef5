#pragma once

// The module's binding of the world's matter source: what it was built from, the source bound
// to SourceRef and the one it replaced (kept alive one rebinding longer, for readers that
// still hold the pointer within their run).

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ecs/api/world_types.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/api/source.h"
#include "game/geology/api/geology_source.h"
#include "game/geology/api/geology_table.h"

namespace kemlin::worldgen {
class TerrainGenerator;
}

namespace kemlin::geology {

struct GeologySourceState {
  std::shared_ptr<const worldgen::TerrainGenerator> generator;  // built at the first good binding
  std::shared_ptr<const GeologySource> current;
  std::shared_ptr<const GeologySource> previous;
  std::uint32_t geology_generation = 0;
  std::uint32_t matter_generation = 0;
  std::uint64_t matter_hash = 0;
  std::uint64_t seed = 0;
  std::uint32_t generator_version = 0;
  bool bound = false;
  std::string binding_error;  // of the last failed binding; empty after a success
};

// Each row's matter by exact name: an empty text, or "geology row '<name>' has no matter of
// that name" for the first row the matter table lacks.
std::string MapRowsToMatters(const GeologyTable& rules, const matter::MatterTable& matters, RowMatterMap& map);

// Rebuilds and binds the source when a key (rules generation, matter generation and content
// hash, seed, generator version) changed; without a matter table nothing changes. A failed
// mapping leaves `source` null and logs its error once per distinct text.
void Rebind(GeologySourceState& state, const GeologyTable& rules, const matter::MatterTable* matters,
            const ecs::WorldSeed& world_seed, const matter::Source*& source);

}  // namespace kemlin::geology
