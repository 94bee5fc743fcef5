#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/combat/api/combat.h"
#include "game/combat/internal/weapons_embedded.h"
#include "game/combat/internal/weapons_generated.h"

namespace kemlin::combat {
namespace {

std::vector<std::uint8_t> BuiltInBytes() {
  const auto bytes = embedded::weapons_default();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return {data, data + bytes.size()};
}

std::vector<std::uint8_t> Built(const std::function<void(flatbuffers::FlatBufferBuilder&)>& build) {
  flatbuffers::FlatBufferBuilder fbb;
  build(fbb);
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

TEST(Weapons, BuiltInTableHasThreeWeaponsAndTheDefaultHealth) {
  EXPECT_EQ(BuiltInBytes().size(), 180u);
  const CombatData& table = BuiltInWeapons();
  EXPECT_EQ(table.player_health, 100.0f);
  ASSERT_EQ(table.weapons.size(), 3u);
  struct Row {
    const char* name;
    float fire_rate, damage, range, spread;
  };
  const Row rows[] = {{"pistol", 4, 25, 80, 0.005f}, {"rifle", 10, 20, 200, 0.01f}, {"sniper", 0.8f, 100, 600, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].name);
    const WeaponEntry& w = table.weapons[i];
    EXPECT_EQ(w.name, rows[i].name);
    EXPECT_EQ(w.fire_rate, rows[i].fire_rate);
    EXPECT_EQ(w.damage, rows[i].damage);
    EXPECT_EQ(w.range, rows[i].range);
    EXPECT_EQ(w.spread, rows[i].spread);
  }
  EXPECT_EQ(&BuiltInWeapons(), &table);  // parsed once
}

TEST(Weapons, BuffersAsTable) {
  const std::vector<std::uint8_t> builtin = BuiltInBytes();
  std::vector<std::uint8_t> renamed = builtin;
  renamed[7] = 'X';
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::function<void(const std::optional<CombatData>&)> check;
  };
  const std::vector<Case> cases = {
      {"11 bytes", std::vector<std::uint8_t>(builtin.begin(), builtin.begin() + 11),
       [](const auto& t) { EXPECT_FALSE(t); }},
      {"another identifier", renamed, [](const auto& t) { EXPECT_FALSE(t); }},
      {"cut short", std::vector<std::uint8_t>(builtin.begin(), builtin.end() - 20),
       [](const auto& t) { EXPECT_FALSE(t); }},
      {"no weapons vector",
       Built([](flatbuffers::FlatBufferBuilder& fbb) {
         // By hand: the generated builder refuses to leave out a required field.
         const flatbuffers::uoffset_t start = fbb.StartTable();
         fbb.AddElement<float>(config::WeaponTable::VT_PLAYER_HEALTH, 50.0f, 100.0f);
         config::FinishWeaponTableBuffer(fbb, flatbuffers::Offset<config::WeaponTable>(fbb.EndTable(start)));
       }),
       [](const auto& t) { EXPECT_FALSE(t); }},
      {"a weapon without a name",
       Built([](flatbuffers::FlatBufferBuilder& fbb) {
         const flatbuffers::uoffset_t start = fbb.StartTable();
         fbb.AddElement<float>(config::WeaponSpec::VT_DAMAGE, 5.0f, 10.0f);
         const std::vector<flatbuffers::Offset<config::WeaponSpec>> specs{
             flatbuffers::Offset<config::WeaponSpec>(fbb.EndTable(start))};
         config::FinishWeaponTableBuffer(fbb, config::CreateWeaponTable(fbb, 100, fbb.CreateVector(specs)));
       }),
       [](const auto& t) { EXPECT_FALSE(t); }},
      {"an empty weapons vector and another health",
       Built([](flatbuffers::FlatBufferBuilder& fbb) {
         const std::vector<flatbuffers::Offset<config::WeaponSpec>> none;
         config::FinishWeaponTableBuffer(fbb, config::CreateWeaponTable(fbb, 250, fbb.CreateVector(none)));
       }),
       [](const auto& t) {
         ASSERT_TRUE(t);
         EXPECT_EQ(t->player_health, 250.0f);
         EXPECT_TRUE(t->weapons.empty());
       }},
      {"defaults of a named weapon",
       Built([](flatbuffers::FlatBufferBuilder& fbb) {
         const auto name = fbb.CreateString("stick");
         config::WeaponSpecBuilder spec(fbb);
         spec.add_name(name);
         const std::vector<flatbuffers::Offset<config::WeaponSpec>> specs{spec.Finish()};
         const auto vector = fbb.CreateVector(specs);
         config::WeaponTableBuilder table(fbb);
         table.add_weapons(vector);
         config::FinishWeaponTableBuffer(fbb, table.Finish());
       }),
       [](const auto& t) {
         ASSERT_TRUE(t);
         EXPECT_EQ(t->player_health, 100.0f);
         ASSERT_EQ(t->weapons.size(), 1u);
         EXPECT_EQ(t->weapons[0].name, "stick");
         EXPECT_EQ(t->weapons[0].fire_rate, 10.0f);
         EXPECT_EQ(t->weapons[0].damage, 10.0f);
         EXPECT_EQ(t->weapons[0].range, 100.0f);
         EXPECT_EQ(t->weapons[0].spread, 0.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(ParseWeapons(c.bytes));
  }
}

TEST(CombatComponents, RegisteredWithTheirTraitsOnce) {
  kecs::world world;
  RegisterComponents(world);
  RegisterComponents(world);
  const kecs::entity health = world.lookup("::kemlin::combat::Health");
  const kecs::entity hitbox = world.lookup("::kemlin::combat::Hitbox");
  ASSERT_NE(health.id(), 0u);
  ASSERT_NE(hitbox.id(), 0u);
  EXPECT_EQ(health.id(), world.id<Health>());
  EXPECT_EQ(ecs::TraitsOf(world, health.id()), (ecs::ComponentTraits{.persistent = true, .scope = 3}));
  EXPECT_EQ(ecs::TraitsOf(world, hitbox.id()), (ecs::ComponentTraits{.derived = true}));
  EXPECT_NE(world.lookup("::kemlin::combat::Health::max").id(), 0u);
  EXPECT_NE(world.lookup("::kemlin::combat::Hitbox::body").id(), 0u);
}

}  // namespace
}  // namespace kemlin::combat
