#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/state_world.h"

#include <algorithm>
#include <tuple>

namespace kemlin::serialize {

std::vector<StatePart> CollectStateParts(const StateWorld& world, StateSelection selection) {
  std::vector<StatePart> parts;
  if (selection.Bits() == 0) return parts;

  struct Chosen {
    std::uint64_t key;
    const WorldComponent* component;
  };
  const std::vector<WorldComponent> components = world.StateComponents();
  std::vector<Chosen> chosen;
  for (const WorldComponent& component : components) {
    if (selection.SelectsComponent(component.persistent, component.scope)) {
      chosen.push_back({KeyOfText(component.name), &component});
    }
  }
  std::sort(chosen.begin(), chosen.end(), [](const Chosen& a, const Chosen& b) {
    return std::tie(a.key, a.component->id) < std::tie(b.key, b.component->id);
  });

  StateDigest digest;
  BitWriter writer;
  std::vector<StateRow> rows;
  for (const Chosen& entry : chosen) {
    const WorldComponent& component = *entry.component;
    // Normal mode: the digest sees values as their value traits quantise them.
    const ValueCodec codec =
        component.size != 0 ? world.CompileCodec(component.id, false) : ValueCodec{};
    rows.clear();
    auto add_row = [&](EntityKey key, const void* value) {
      writer.Clear();
      if (component.size != 0 && value != nullptr) EncodeValue(codec, value, writer);
      rows.push_back({key.hi, key.lo, writer.bytes});
    };
    if (component.singleton) {
      // A singleton's value is world state like any other; it is keyed as in snapshots.
      if (const auto value = world.SingletonValue(component.id)) {
        add_row({kSingletonMarker, entry.key}, *value);
      }
    } else {
      world.EachRow(component.id, [&](std::uint64_t entity, const void* value) {
        const std::optional<StableIdWords> id = world.StableIdOf(entity);
        add_row(WalkEntityKey(id.has_value(), id ? id->hi : 0, id ? id->lo : 0, entity), value);
      });
    }
    parts.push_back({entry.key, component.name, rows.size(), digest.ComponentPart(entry.key, rows)});
  }

  for (BlockState& block : world.CollectBlocks(selection)) {
    parts.push_back(
        {block.key, block.name, block.chunks.size(), digest.BlockPart(block.key, block.chunks)});
  }
  SortStateParts(parts);
  return parts;
}

std::uint64_t HashState(const StateWorld& world, StateSelection selection) {
  return HashStateParts(CollectStateParts(world, selection));
}

}  // namespace kemlin::serialize
