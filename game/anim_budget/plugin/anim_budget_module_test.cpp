// The animation budget in a world: joining, the pick over the world's characters, and the
// tuning file applied and refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/datareload/tests/apply.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/relevance/api/relevance.h"
#include "game/anim_budget/api/anim_budget.h"
#include "game/anim_budget/internal/tuning_data_file.h"
#include "game/characters/api/anim_tier.h"
#include "game/characters/motion/api/motion_pose.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::anim_budget {
namespace {

constexpr const char* kTuningJson = "game/anim_budget/internal/tuning.json";

std::string Apply(std::span<const std::uint8_t> bytes) { return datareload::test::ApplyDataFile(kTuningJson, bytes); }

void RestoreBuiltIn() { datareload::test::RestoreBuiltInDataFile(kTuningJson); }

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

class AnimBudgetModule : public ::testing::Test {
 protected:
  void SetUp() override {
    RestoreBuiltIn();
    world.import<AnimBudget>();
  }
  void TearDown() override { RestoreBuiltIn(); }
  kecs::entity Character(std::uint8_t level, std::uint64_t key) const {
    kecs::entity e = world.entity().set(ecs::StableId{7, key}).add<motion::MotionPose>();
    e.set(relevance::Level{level});
    return e;
  }
  std::uint8_t TierOf(kecs::entity e) const { return e.get<characters::AnimTier>()->value; }
  kecs::world world;
};

TEST_F(AnimBudgetModule, JoiningGivesNearAndAnUnpinnedRelevantAndKeepsAPin) {
  kecs::entity fresh = world.entity().add<motion::MotionPose>();
  ASSERT_TRUE(fresh.has<characters::AnimTier>());
  EXPECT_EQ(TierOf(fresh), characters::AnimTier::near);
  ASSERT_TRUE(fresh.has<relevance::Relevant>());
  EXPECT_EQ(fresh.get<relevance::Relevant>()->pin, relevance::kUnpinned);

  kecs::entity pinned = world.entity().set(relevance::Relevant{2}).set(characters::AnimTier{characters::AnimTier::far});
  pinned.add<motion::MotionPose>();
  EXPECT_EQ(pinned.get<relevance::Relevant>()->pin, 2);
  EXPECT_EQ(TierOf(pinned), characters::AnimTier::far);
}

TEST_F(AnimBudgetModule, PickOverTheWorldsCharacters) {
  // The price-273 case: keys 12 and 14 currently mid.
  std::vector<kecs::entity> zero;
  for (std::uint64_t key = 10; key <= 14; ++key) {
    zero.push_back(Character(0, key));
    if (key == 12 || key == 14) zero.back().set(characters::AnimTier{characters::AnimTier::mid});
  }
  std::vector<kecs::entity> two;
  for (std::uint64_t key = 1; key <= 3; ++key) two.push_back(Character(2, key));
  kecs::entity unposed = world.entity().set(relevance::Level{0}).set(characters::AnimTier{characters::AnimTier::mid});
  Tick(world);
  const AnimBudgetStats& stats = *world.get<AnimBudgetStats>();
  EXPECT_EQ(stats.price, 273);
  EXPECT_EQ(stats.instructions, 3 * 288493 + 2 * 134298 + 3 * 152);
  EXPECT_EQ(stats.near_count, 3u);
  EXPECT_EQ(stats.mid_count, 2u);
  EXPECT_EQ(stats.far_count, 3u);
  const std::uint8_t expected[5] = {0, 0, 1, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TierOf(zero[i]), expected[i]) << "key " << 10 + i;
  for (const kecs::entity& e : two) EXPECT_EQ(TierOf(e), characters::AnimTier::far);
  EXPECT_EQ(TierOf(unposed), characters::AnimTier::mid);  // no MotionPose: not visited
}

TEST_F(AnimBudgetModule, UnassignedLevelsAndMissingIdentities) {
  // Level 255 and no Level count as level 0; level 7 as row 4 (far only).
  kecs::entity unassigned = Character(255, 1);
  kecs::entity bare = world.entity().add<motion::MotionPose>();
  bare.remove<relevance::Level>();
  kecs::entity far = Character(7, 2);
  Tick(world);
  EXPECT_EQ(TierOf(unassigned), characters::AnimTier::near);
  EXPECT_EQ(TierOf(bare), characters::AnimTier::near);
  EXPECT_EQ(TierOf(far), characters::AnimTier::far);

  // Five at level 0 without identities: ordered by entity id, the lower ids get near.
  for (kecs::entity e : {unassigned, bare, far}) e.remove<motion::MotionPose>();
  std::vector<kecs::entity> plain;
  for (int i = 0; i < 5; ++i) plain.push_back(world.entity().add<motion::MotionPose>());
  Tick(world);
  int near = 0;
  for (const kecs::entity& e : plain) near += TierOf(e) == characters::AnimTier::near ? 1 : 0;
  EXPECT_EQ(near, 3);
  std::vector<kecs::entity> by_id = plain;
  std::sort(by_id.begin(), by_id.end(), [](const kecs::entity& a, const kecs::entity& b) { return a.id() < b.id(); });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TierOf(by_id[i]), i < 3 ? 0 : 1) << i;
}

TEST_F(AnimBudgetModule, TuningAppliedAndRefused) {
  for (std::uint64_t key = 0; key < 4; ++key) Character(0, key);
  ::flatbuffers::FlatBufferBuilder builder;
  config::AnimBudgetTuningBuilder table(builder);
  table.add_budget(100);
  builder.Finish(table.Finish());
  ASSERT_EQ(Apply({builder.GetBufferPointer(), builder.GetSize()}), "");
  Tick(world);
  EXPECT_TRUE(world.get<AnimBudgetStats>()->over_budget);

  std::vector<std::uint8_t> root_zero(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
  std::memset(root_zero.data(), 0, 4);
  const std::vector<std::uint8_t> eleven{4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"no bytes", {}, "empty file"},
      {"eleven bytes", eleven, "not a valid buffer of the schema"},
      {"root offset 0", root_zero, "not a valid buffer of the schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Apply(c.bytes), c.reason);
    Tick(world);
    EXPECT_TRUE(world.get<AnimBudgetStats>()->over_budget);
  }
  RestoreBuiltIn();
  Tick(world);
  EXPECT_FALSE(world.get<AnimBudgetStats>()->over_budget);
  EXPECT_EQ(world.get<AnimBudgetStats>()->near_count, 4u);
}

TEST_F(AnimBudgetModule, LevelsOfTheSameTickChooseTheTier) {
  world.import<relevance::Relevance>();
  world.entity().set(ecs::Position{}).add<relevance::Viewer>();
  kecs::entity close = world.entity().set(ecs::Position{10, 0, 0}).set(ecs::StableId{1, 1}).add<motion::MotionPose>();
  kecs::entity distant = world.entity().set(ecs::Position{5000, 0, 0}).set(ecs::StableId{1, 2}).add<motion::MotionPose>();
  ASSERT_EQ(distant.get<relevance::Level>()->value, relevance::kNoLevel);
  Tick(world);
  EXPECT_EQ(close.get<relevance::Level>()->value, 0);
  EXPECT_EQ(distant.get<relevance::Level>()->value, 3);
  EXPECT_EQ(TierOf(close), characters::AnimTier::near);
  EXPECT_EQ(TierOf(distant), characters::AnimTier::far);  // level 3 allows far only
}

}  // namespace
}  // namespace kemlin::anim_budget
