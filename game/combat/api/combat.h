#pragma once

// The least of combat that other modules build on before the combat module lands: the
// health and hitbox of a body, their registration, and the weapons table with the players'
// starting health.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ecs/api/traits.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::combat {

struct Health {
  float current = 100;
  float max = 100;

  static constexpr std::array<ecs::MemberDecl, 2> Members() {
    return {ecs::Member<float>("current", offsetof(Health, current)), ecs::Member<float>("max", offsetof(Health, max))};
  }
};

// The physics body whose hits count for this entity.
struct Hitbox {
  std::uint32_t body = 0;

  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint32_t>("body", offsetof(Hitbox, body))};
  }
};

// Registers Health (Persistent, Replicated scope 3) and Hitbox (Derived) under their full
// paths; calling it again changes nothing.
void RegisterComponents(const kecs::world& world);

struct WeaponEntry {
  std::string name;
  float fire_rate = 10;  // shots per second
  float damage = 10;
  float range = 100;  // m
  float spread = 0;
};

struct CombatData {
  float player_health = 100;  // every player body starts with this much health
  std::vector<WeaponEntry> weapons;
};

// The table of a "KMPC" buffer, or none when the bytes are not one. Copies the names.
std::optional<CombatData> ParseWeapons(std::span<const std::uint8_t> bytes);
// The table built into the program, parsed once per process (safe from any thread). A
// built-in buffer that does not parse stops the program.
const CombatData& BuiltInWeapons();

}  // namespace kemlin::combat
