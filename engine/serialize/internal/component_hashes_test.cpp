#include "engine/serialize/api/component_hashes.h"

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/serialize/api/ecs_state.h"
#include "libs/kecs/api/kecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kemlin::serialize::hashes_test {

struct Health {
  std::int32_t hp = 0;
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::int32_t>("hp", offsetof(Health, hp))};
  }
};

namespace {

const ComponentHash* Find(const std::vector<ComponentHash>& list, const std::string& name) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const ComponentHash& c) { return c.name == name; });
  return it == list.end() ? nullptr : &*it;
}

TEST(ComponentHashes, OnePerComponentAndOnlyTheChangedOneMoves) {
  kecs::world w;
  w.import<ecs::Identity>();
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<ecs::Position>(w));
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Health>(w));
  kecs::entity a = w.entity().set(ecs::Position{1, 2, 3}).set(Health{10});
  w.entity().set(ecs::Position{4, 5, 6}).set(Health{20});

  const std::vector<ComponentHash> before = HashComponents(w, kSelectAll);
  const ComponentHash* position = Find(before, "kemlin::ecs::Position");
  const ComponentHash* health = Find(before, "kemlin::serialize::hashes_test::Health");
  ASSERT_NE(position, nullptr);
  ASSERT_NE(health, nullptr);
  // The same walk: its digests in order make the state hash.
  std::vector<StatePart> parts = CollectStateParts(w, kSelectAll);
  EXPECT_EQ(ComponentHashesOf(parts), before);
  EXPECT_EQ(HashStateParts(parts), HashState(w, kSelectAll));

  a.set(Health{11});
  const std::vector<ComponentHash> after = HashComponents(w, kSelectAll);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Find(after, "kemlin::ecs::Position")->hash, position->hash);
  EXPECT_NE(Find(after, "kemlin::serialize::hashes_test::Health")->hash, health->hash);
}

}  // namespace
}  // namespace kemlin::serialize::hashes_test
