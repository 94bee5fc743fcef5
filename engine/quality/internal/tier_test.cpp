#include "engine/quality/api/tier.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/ecs/api/traits.h"

namespace kemlin::quality {
namespace {

TEST(TierTest, ParsesOnlyTheExactNames) {
  const std::pair<const char*, std::optional<Tier>> cases[] = {
      {"low", 0}, {"medium", 1}, {"high", 2}, {"ultra", 3}, {"Ultra", {}}, {"LOW", {}},
      {" low", {}}, {"low ", {}}, {"", {}}, {"mediu", {}}, {"ultra\r", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseTier(text), expected) << '"' << text << '"';
  for (Tier tier = 0; tier <= kUltra; ++tier) EXPECT_EQ(ParseTier(TierName(tier)), tier);
  EXPECT_EQ(TierName(4), "?");
}

TEST(TierTest, PickTierTakesTheHighestRowNotAboveElseTheLowest) {
  struct Case {
    const char* name;
    std::vector<Tier> rows;
    Tier asked;
    std::size_t expected;
  };
  const Case cases[] = {
      {"every tier: low", {0, 1, 2, 3}, 0, 0},
      {"every tier: medium", {0, 1, 2, 3}, 1, 1},
      {"every tier: high", {0, 1, 2, 3}, 2, 2},
      {"every tier: ultra", {0, 1, 2, 3}, 3, 3},
      {"low and high for medium", {0, 2}, 1, 0},
      {"low and high for ultra", {0, 2}, 3, 1},
      {"medium and ultra for low", {1, 3}, 0, 0},
      {"high and medium for ultra", {2, 1}, 3, 0},
      {"high and medium for low: the lowest above", {2, 1}, 0, 1},
      {"two mediums for high: the first", {1, 1}, 2, 0},
      {"a row without a tier counts as low", {2, 0, 0}, 0, 1},
      {"unordered rows", {3, 0, 2, 1}, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickTier(c.rows.size(), [&](std::size_t i) { return c.rows[i]; }, c.asked), c.expected) << c.name;
  }
}

TEST(TierTest, FollowTierRunsWhenTheTierIsSetAndAtOnceWhenItIsSetAlready) {
  kecs::world world;
  std::vector<Tier> before;
  FollowTier(world, "Early", [&](Tier tier) { before.push_back(tier); });
  EXPECT_TRUE(before.empty()) << "no tier yet";
  world.set(ActiveTier{kHigh});
  EXPECT_EQ(before, std::vector<Tier>{kHigh});

  std::vector<Tier> after;
  const kecs::entity observer = FollowTier(world, "Late", [&](Tier tier) { after.push_back(tier); });
  EXPECT_EQ(after, std::vector<Tier>{kHigh}) << "a module imported after the choice gets it at once";
  EXPECT_EQ(std::string(observer.name()), "LateFollowTier");

  // A data reload marks the tier modified: everyone picks again with the same tier.
  world.modified<ActiveTier>();
  EXPECT_EQ(before, (std::vector<Tier>{kHigh, kHigh}));
  EXPECT_EQ(after, (std::vector<Tier>{kHigh, kHigh}));
}

TEST(TierTest, QualityHandlesAreRegisteredUnderTheirPathsWithTheirTraits) {
  kecs::world world;
  RegisterQualityHandles(world);
  const kecs::entity_t forced = world.lookup("::kemlin::quality::ForcedTier").id();
  const kecs::entity_t active = world.lookup("::kemlin::quality::ActiveTier").id();
  ASSERT_NE(forced, 0u);
  ASSERT_NE(active, 0u);
  EXPECT_TRUE(ecs::TraitsOf(world, forced).derived);
  EXPECT_FALSE(ecs::TraitsOf(world, forced).local);
  EXPECT_TRUE(ecs::TraitsOf(world, active).local);
  EXPECT_FALSE(ecs::TraitsOf(world, active).persistent) << "the tier is never saved";
}

}  // namespace
}  // namespace kemlin::quality
