#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/log/api/log.h"
#include "game/geology/internal/module/source_state.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::geology {

std::string MapRowsToMatters(const GeologyTable& rules, const matter::MatterTable& matters, RowMatterMap& map) {
  const std::size_t rows = std::min(rules.row_names.size(), map.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint16_t index = matter::NameIndex(matters.matter_names, rules.row_names[i]);
    if (index == matter::kNoIndex) return "geology row '" + rules.row_names[i] + "' has no matter of that name";
    map[i] = index;
  }
  return {};
}

void Rebind(GeologySourceState& state, const GeologyTable& rules, const matter::MatterTable* matters,
            const ecs::WorldSeed& world_seed, const matter::Source*& source) {
  if (matters == nullptr) return;
  const auto matter_generation = static_cast<std::uint32_t>(matters->generation);
  if (state.bound && state.geology_generation == rules.generation && state.matter_generation == matter_generation &&
      state.matter_hash == matters->content_hash && state.seed == world_seed.seed &&
      state.generator_version == world_seed.generator_version) {
    return;
  }
  state.bound = true;
  state.geology_generation = rules.generation;
  state.matter_generation = matter_generation;
  state.matter_hash = matters->content_hash;
  state.seed = world_seed.seed;
  state.generator_version = world_seed.generator_version;

  RowMatterMap map;
  map.fill(kNoRow);
  std::string fault = MapRowsToMatters(rules, *matters, map);
  // Readers may still hold the replaced source within this tick's runs.
  state.previous = std::move(state.current);
  state.current.reset();
  if (!fault.empty()) {
    if (fault != state.binding_error) KEMLIN_LOG_WARNING("geology is not the world's matter source: {}", fault);
    state.binding_error = std::move(fault);
    source = nullptr;
    return;
  }
  state.binding_error.clear();
  if (state.generator == nullptr) {
    const auto def = worldgen::BuiltinWorldgenDefinition();
    auto made = worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
    if (!made) std::abort();  // broken built-in data
    state.generator = std::make_shared<const worldgen::TerrainGenerator>(*std::move(made));
  }
  state.current = std::make_shared<const GeologySource>(rules, DeriveGeologySeeds(world_seed.seed), map,
                                                        MakeWorldgenGround(state.generator, world_seed));
  source = state.current.get();
}

}  // namespace kemlin::geology
