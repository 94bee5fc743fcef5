#include "game/combat/api/combat.h"

#include <cstdio>
#include <cstdlib>

#include "game/combat/internal/weapons_embedded.h"
#include "game/combat/internal/weapons_generated.h"

namespace kemlin::combat {

void RegisterComponents(const kecs::world& world) {
  const kecs::entity health = ecs::Register<Health>(world);
  ecs::AddTrait<ecs::trait::Persistent>(health);
  ecs::SetReplicated(health, ecs::kScopeRelevant);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<Hitbox>(world));
}

std::optional<CombatData> ParseWeapons(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !config::WeaponTableBufferHasIdentifier(bytes.data())) return std::nullopt;
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());  // depth 64, 1,000,000 tables, aligned
  if (!config::VerifyWeaponTableBuffer(verifier)) return std::nullopt;
  const config::WeaponTable* table = config::GetWeaponTable(bytes.data());
  CombatData data;
  data.player_health = table->player_health();
  data.weapons.reserve(table->weapons()->size());
  for (const config::WeaponSpec* spec : *table->weapons()) {
    data.weapons.push_back(
        WeaponEntry{spec->name()->str(), spec->fire_rate(), spec->damage(), spec->range(), spec->spread()});
  }
  return data;
}

const CombatData& BuiltInWeapons() {
  static const CombatData table = [] {
    const std::span<const std::byte> bytes = embedded::weapons_default();
    std::optional<CombatData> parsed =
        ParseWeapons({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!parsed) {
      std::fputs("combat: the built-in weapons table is not a weapons config\n", stderr);
      std::abort();
    }
    return std::move(*parsed);
  }();
  return table;
}

}  // namespace kemlin::combat
