#include "engine/ecs/api/traits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace ecs_test {
struct Weather {
  float wind = 0;
  float yaw = 0;
  float direction[3] = {0, 0, 1};
  static constexpr std::array<kemlin::ecs::MemberDecl, 3> Members() {
    return {kemlin::ecs::Member<float>("wind", offsetof(Weather, wind)),
            kemlin::ecs::Member<float>("yaw", offsetof(Weather, yaw)),
            kemlin::ecs::Member<float>("direction", offsetof(Weather, direction), 3)};
  }
};
struct Vec3 {
  float x = 0, y = 0, z = 0;
  static constexpr std::array<kemlin::ecs::MemberDecl, 3> Members() {
    return {kemlin::ecs::Member<float>("x", offsetof(Vec3, x)), kemlin::ecs::Member<float>("y", offsetof(Vec3, y)),
            kemlin::ecs::Member<float>("z", offsetof(Vec3, z))};
  }
};
struct Aim {
  double time = 0;
  Vec3 offsets[2];
  static constexpr std::array<kemlin::ecs::MemberDecl, 2> Members() {
    return {kemlin::ecs::Member<double>("time", offsetof(Aim, time)),
            kemlin::ecs::StructMember<Vec3>("offsets", offsetof(Aim, offsets), 2)};
  }
};
struct Plain {
  int value = 0;
};
struct Tag {};
}  // namespace ecs_test

namespace kemlin::ecs {
namespace {

struct MemberRow {
  std::string name;
  kecs::entity_t type;
  std::int32_t offset;
};

std::vector<MemberRow> MembersAt(const kecs::world& world, const char* path) {
  std::vector<MemberRow> rows;
  for (const kecs::meta::member_info& m : kecs::meta::members_of(world, world.lookup(path).id())) {
    rows.push_back({m.name, m.type, m.offset});
  }
  return rows;
}

bool operator==(const MemberRow& a, const MemberRow& b) {
  return a.name == b.name && a.type == b.type && a.offset == b.offset;
}

TEST(Traits, RegisterTraitsMakesEveryTraitAtTheRootWithItsMembers) {
  struct Case {
    const char* path;
    const char* symbol;
    std::int32_t size;
    std::vector<MemberRow> members;
  };
  using kecs::meta::F64;
  using kecs::meta::U8;
  const Case cases[] = {
      {"::kemlin::ecs::trait::Persistent", "kemlin::ecs::trait::Persistent", 0, {}},
      {"::kemlin::ecs::trait::Predicted", "kemlin::ecs::trait::Predicted", 0, {}},
      {"::kemlin::ecs::trait::Local", "kemlin::ecs::trait::Local", 0, {}},
      {"::kemlin::ecs::trait::Derived", "kemlin::ecs::trait::Derived", 0, {}},
      {"::kemlin::ecs::trait::Replicated", "kemlin::ecs::trait::Replicated", 1, {{"scope", U8, 0}}},
      {"::kemlin::ecs::trait::Quant", "kemlin::ecs::trait::Quant", 24,
       {{"min", F64, 0}, {"max", F64, 8}, {"bits", U8, 16}}},
      {"::kemlin::ecs::trait::Angle", "kemlin::ecs::trait::Angle", 1, {{"bits", U8, 0}}},
      {"::kemlin::ecs::trait::UnitVector", "kemlin::ecs::trait::UnitVector", 1, {{"bits", U8, 0}}},
  };
  kecs::world world;
  // Inside a module's scope, as module constructors call it.
  const kecs::entity module = world.entity("::kemlin::weather::Weather");
  world.set_scope(module.id());
  RegisterTraits(world);
  EXPECT_EQ(world.get_scope(), module.id());
  world.set_scope(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const kecs::result<kecs::entity> found = world.try_lookup(c.path);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value().symbol(), c.symbol);
    const auto* record = static_cast<const kecs::component_t*>(found.value().get(kecs::Component));
    const std::int32_t size = record != nullptr ? record->size : 0;
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(MembersAt(world, c.path), c.members);
  }
}

TEST(Traits, SecondRegisterTraitsChangesNothing) {
  kecs::world world;
  RegisterTraits(world);
  const std::int32_t tables = world.table_count();
  const std::int32_t ids = world.component_id_count();
  const std::size_t members = kecs::meta::members_of(world, world.id<trait::Quant>()).size();
  RegisterTraits(world);
  EXPECT_EQ(world.table_count(), tables);
  EXPECT_EQ(world.component_id_count(), ids);
  EXPECT_EQ(kecs::meta::members_of(world, world.id<trait::Quant>()).size(), members);
}

TEST(Traits, TraitsOfReadsWhatRegistrationSaid) {
  kecs::world world;
  const kecs::entity weather = Register<ecs_test::Weather>(world);
  const kecs::entity plain = Register<ecs_test::Plain>(world);
  const kecs::entity tag = Register<ecs_test::Tag>(world);
  AddTrait<trait::Persistent>(weather);
  SetReplicated(weather, kScopeEveryone);
  AddTrait<trait::Predicted>(weather);
  AddTrait<trait::Local>(plain);
  // Added without a value: the constructor gives scope 2.
  AddTrait<trait::Derived>(tag).add(world.id<trait::Replicated>());

  struct Case {
    kecs::entity_t component;
    ComponentTraits expected;
  };
  const Case cases[] = {
      {weather.id(), {.persistent = true, .scope = 2, .predicted = true}},
      {plain.id(), {.local = true}},
      {tag.id(), {.scope = 2, .derived = true}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component);
    EXPECT_EQ(TraitsOf(world, c.component), c.expected);
  }
  SetReplicated(tag, kScopeNone);
  EXPECT_FALSE(TraitsOf(world, tag.id()).replicated());
  SetReplicated(tag, kScopeRelevant);
  EXPECT_EQ(TraitsOf(world, tag.id()).scope, 3);
}

TEST(Traits, ReplicatedKeepsItsDefaultWhenFirstKnownByPath) {
  kecs::world world;
  ASSERT_TRUE(world.component("::kemlin::ecs::trait::Replicated", 1, 1).ok());
  kecs::entity plain = Register<ecs_test::Plain>(world);
  plain.add(world.id<trait::Replicated>());
  EXPECT_EQ(TraitsOf(world, plain.id()).scope, 2);
}

TEST(Traits, MembersAreReflectedOnce) {
  kecs::world world;
  const kecs::entity first = Register<ecs_test::Weather>(world);
  using kecs::meta::F32;
  const std::vector<MemberRow> expected = {{"wind", F32, 0}, {"yaw", F32, 4}, {"direction", F32, 8}};
  EXPECT_EQ(MembersAt(world, "::ecs_test::Weather"), expected);
  // A second module registering the same component, even with another table, keeps it.
  const kecs::entity second = Register<ecs_test::Weather>(world);
  EXPECT_EQ(first.id(), second.id());
  const MemberDecl other[] = {Member<double>("other", 0)};
  detail::ReflectMemberTable(second, other, 1);
  EXPECT_EQ(MembersAt(world, "::ecs_test::Weather"), expected);
}

TEST(Traits, StructMembersReflectTheirTypeToo) {
  kecs::world world;
  Register<ecs_test::Aim>(world);
  const kecs::entity_t vec3 = world.lookup("::ecs_test::Vec3").id();
  ASSERT_NE(vec3, 0u);
  using kecs::meta::F32;
  using kecs::meta::F64;
  EXPECT_EQ(MembersAt(world, "::ecs_test::Aim"), (std::vector<MemberRow>{{"time", F64, 0}, {"offsets", vec3, 8}}));
  EXPECT_EQ(MembersAt(world, "::ecs_test::Vec3"), (std::vector<MemberRow>{{"x", F32, 0}, {"y", F32, 4}, {"z", F32, 8}}));
  EXPECT_EQ(kecs::meta::members_of(world, world.id<ecs_test::Aim>())[1].count, 2);
}

TEST(Traits, ValueTraitsSitOnTheirMember) {
  kecs::world world;
  const kecs::entity weather = Register<ecs_test::Weather>(world);
  ASSERT_TRUE(SetQuant(weather, "wind", 0.0, 40.0, 10).ok());
  ASSERT_TRUE(SetAngle(weather, "yaw", 16).ok());
  ASSERT_TRUE(SetUnitVector(weather, "direction", 12).ok());
  const auto* quant = world.lookup("::ecs_test::Weather::wind").get<trait::Quant>();
  ASSERT_NE(quant, nullptr);
  EXPECT_EQ(quant->min, 0.0);
  EXPECT_EQ(quant->max, 40.0);
  EXPECT_EQ(quant->bits, 10);
  ASSERT_NE(world.lookup("::ecs_test::Weather::yaw").get<trait::Angle>(), nullptr);
  EXPECT_EQ(world.lookup("::ecs_test::Weather::yaw").get<trait::Angle>()->bits, 16);
  EXPECT_EQ(world.lookup("::ecs_test::Weather::direction").get<trait::UnitVector>()->bits, 12);
  EXPECT_EQ(world.lookup("::ecs_test::Weather").get<trait::Quant>(), nullptr);

  const kecs::result<void> missing = SetAngle(weather, "pitch", 16);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "ecs: ::ecs_test::Weather has no member pitch");
  // A child that is not a member is refused as well.
  world.entity("::ecs_test::Weather::note");
  EXPECT_FALSE(SetAngle(weather, "note", 16).ok());
}

}  // namespace
}  // namespace kemlin::ecs
