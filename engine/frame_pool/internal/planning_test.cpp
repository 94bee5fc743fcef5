#include "engine/frame_pool/internal/planning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/quality/api/auto_quality.h"
#include "engine/render/api/screen_census.h"
#include "engine/render/passes/temporal/api/temporal.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::frame_pool {
namespace {

using render::temporal::DynamicResolution;
constexpr float kInf = std::numeric_limits<float>::infinity();

WorkingDial Toggle(float weight, float cost) {
  WorkingDial dial;
  dial.weight = weight;
  dial.count = 2;
  dial.versions[1] = {1.0f, cost, 1.0f};
  return dial;
}

// The planner written the plain way: candidates gathered, then the first of strictly
// greatest worth; sums replayed step by step in float32.
Allocation Replay(const WorkingList& list, std::vector<std::uint8_t>& choices, float budget, float target) {
  Allocation total;
  choices.assign(list.count, 0);
  for (std::uint32_t i = 0; i < list.count; ++i) {
    choices[i] = std::min<std::uint8_t>(list.dials[i].floor, list.dials[i].count - 1);
    total.cost += list.dials[i].versions[choices[i]].cost_ms;
    total.look += list.dials[i].weight * list.dials[i].versions[choices[i]].look;
  }
  while (total.look < target) {
    struct Candidate {
      std::uint32_t dial;
      std::uint8_t version;
      float worth, gain, extra;
    };
    std::vector<Candidate> candidates;
    for (std::uint32_t i = 0; i < list.count; ++i) {
      const auto& v = list.dials[i].versions;
      for (std::uint8_t u = choices[i] + 1; u < list.dials[i].count; ++u) {
        const float gain = (v[u].look - v[choices[i]].look) * list.dials[i].weight;
        const float extra = v[u].cost_ms - v[choices[i]].cost_ms;
        if (gain > 0.0f && !(total.cost + extra > budget)) {
          candidates.push_back({i, u, extra <= 0.0f ? kInf : gain / extra, gain, extra});
        }
      }
    }
    if (candidates.empty()) break;
    Candidate best = candidates[0];
    for (const Candidate& c : candidates) {
      if (c.worth > best.worth) best = c;
    }
    choices[best.dial] = best.version;
    total.cost += best.extra;
    total.look += best.gain;
  }
  return total;
}

TEST(FramePoolAllocate, MatchesAFloat32ReplayOnRandomDials) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int round = 0; round < 200; ++round) {
    WorkingList list;
    list.count = 1 + random() % kMaxDials;
    for (std::uint32_t i = 0; i < list.count; ++i) {
      WorkingDial& dial = list.dials[i];
      dial.weight = unit(random) * 1.5f;
      dial.count = static_cast<std::uint8_t>(1 + random() % kMaxVersions);
      dial.floor = static_cast<std::uint8_t>(random() % (dial.count + 1));
      float cost = unit(random);
      float look = 0.0f;
      for (std::uint8_t v = 0; v < dial.count; ++v) {
        cost += unit(random) * 2.0f - 0.3f;  // sometimes cheaper: worth +infinity
        look += unit(random) * 0.2f - 0.02f;  // sometimes no gain
        dial.versions[v] = {static_cast<float>(v), cost, look};
      }
    }
    const float budget = unit(random) * 30.0f;
    const float target = round % 3 == 0 ? kInf : unit(random) * 10.0f;
    std::uint8_t choices[kMaxDials] = {};
    std::vector<std::uint8_t> expected;
    const Allocation got = Allocate(list, choices, round % 5 == 0 ? kInf : budget, target);
    const Allocation want = Replay(list, expected, round % 5 == 0 ? kInf : budget, target);
    ASSERT_EQ(got.cost, want.cost) << round;
    ASSERT_EQ(got.look, want.look) << round;
    ASSERT_EQ(std::vector<std::uint8_t>(choices, choices + list.count), expected) << round;
  }
}

TEST(FramePoolAllocate, EdgeCases) {
  std::uint8_t choices[kMaxDials] = {9, 9};
  WorkingList empty;
  const Allocation none = Allocate(empty, choices, 10.0f, kInf);
  EXPECT_EQ(none.cost, 0.0f);
  EXPECT_EQ(none.look, 0.0f);
  EXPECT_EQ(choices[0], 9) << "writes nothing";

  // Floors cost more than the budget: only upgrades that save time are taken.
  WorkingList list;
  list.count = 2;
  list.dials[0].weight = 1.0f;
  list.dials[0].count = 3;
  list.dials[0].floor = 1;
  list.dials[0].versions = {{{0.5f, 3.0f, 0.5f}, {0.75f, 9.0f, 0.6f}, {1.0f, 8.0f, 0.9f}}};
  list.dials[1] = Toggle(0.5f, 2.0f);
  Allocation taken = Allocate(list, choices, 5.0f, kInf);
  EXPECT_EQ(choices[0], 1) << "saving 1 ms still leaves 8 ms above the 5 ms budget: not taken";
  EXPECT_EQ(choices[1], 0);
  EXPECT_EQ(taken.cost, 9.0f) << "the plan may exceed the budget";
  taken = Allocate(list, choices, 8.0f, kInf);
  EXPECT_EQ(choices[0], 2) << "cheaper and better: worth +infinity";
  EXPECT_EQ(taken.cost, 8.0f);
  // The look of today at the floors already: same-look cost is the floors' cost.
  taken = Allocate(list, choices, kInf, 0.5f);
  EXPECT_EQ(taken.cost, 9.0f);
  EXPECT_EQ(choices[0], 1);
}

class FramePoolPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.import<ecs::Phases>();
    world_.set(PoolSettings{});
    world_.set(PoolPlan{});
    MirrorDials mirror;
    std::uint64_t* ids[] = {&mirror.resolution, &mirror.bloom, &mirror.reflections, &mirror.clouds, &mirror.shadows};
    const char* names[] = {"resolution", "bloom", "reflections", "clouds", "shadows"};
    for (std::size_t i = 0; i < 5; ++i) {
      kecs::entity dial = world_.entity(names[i]);
      dial.set(Dial{});
      dial.set(DialPlan{});
      *ids[i] = dial.id();
    }
    world_.set(mirror);
    query_ = world_.query_cached<const Dial, DialPlan>();
  }
  const Dial& DialNamed(const char* name) { return *world_.lookup(name).get<Dial>(); }
  const DialPlan& PlanNamed(const char* name) { return *world_.lookup(name).get<DialPlan>(); }

  kecs::world world_;
  DialQuery query_;
};

TEST_F(FramePoolPlanTest, ResolutionDialFollowsDynamicResolution) {
  const struct {
    DynamicResolution resolution;
    std::uint8_t count;
    float lowest;
    std::uint8_t current;
    float current_cost;
    float current_look;
  } cases[] = {
      {{true, 14.5f, 0.5f, 1.0f, 0.0f}, 9, 0.5f, 8, 12.0f, 1.0f},
      {{true, 14.5f, 0.05f, 1.0f, 0.0f}, 12, 0.3125f, 11, 12.0f, 1.0f},
      {{true, 14.5f, 1.2f, 1.0f, 0.0f}, 1, 1.0f, 0, 12.0f, 1.0f},
      {{true, 14.5f, 0.5f, 0.75f, 9.0f}, 9, 0.5f, 4, 6.75f, 0.9375f},
      {{true, 14.5f, 0.5f, 0.53125f, 0.0f}, 9, 0.5f, 0, 3.0f, 0.75f},  // halfway: the lower
      {{false, 14.5f, 0.5f, 0.6f, 10.0f}, 1, 1.0f, 0, 7.5f, 1.0f},
  };
  for (const auto& c : cases) {
    world_.set(c.resolution);
    Plan(world_, query_);
    const Dial& dial = DialNamed("resolution");
    EXPECT_EQ(dial.count, c.count) << c.resolution.min_scale;
    EXPECT_EQ(dial.versions[0].value, c.lowest);
    EXPECT_EQ(dial.current, c.current) << c.resolution.scale;
    EXPECT_FLOAT_EQ(dial.versions[dial.current].cost_ms, c.current_cost);
    EXPECT_FLOAT_EQ(dial.versions[dial.current].look, c.current_look);
    EXPECT_EQ(dial.versions[dial.count - 1].value, 1.0f);
    if (dial.count < kMaxVersions) {
      EXPECT_EQ(dial.versions[dial.count].cost_ms, 0.0f);
    }
  }
}

TEST_F(FramePoolPlanTest, TogglesFollowAutoQualityAndTheCensusWeighsThem) {
  quality::AutoQuality shedding;
  shedding.level = 2;
  world_.set(shedding);
  render::ScreenCensus census;
  census.frame = 77;
  census.width = 100;
  census.height = 40;
  census.counters[8] = 1000;
  world_.set(census);
  Plan(world_, query_);
  EXPECT_EQ(DialNamed("bloom").current, 0);
  EXPECT_EQ(DialNamed("reflections").current, 0);
  EXPECT_EQ(DialNamed("clouds").current, 1);
  EXPECT_EQ(DialNamed("shadows").current, 1);
  EXPECT_FLOAT_EQ(PlanNamed("clouds").weight, 0.8f * 0.25f);
  EXPECT_FLOAT_EQ(PlanNamed("reflections").weight, 0.15f * 0.75f);
  EXPECT_FLOAT_EQ(PlanNamed("shadows").weight, 0.75f);
  EXPECT_FLOAT_EQ(PlanNamed("bloom").weight, 0.2f);
  const PoolPlan& plan = *world_.get<PoolPlan>();
  EXPECT_EQ(plan.sky_share, 0.25f);
  EXPECT_EQ(plan.census_frame, 77u);
  EXPECT_EQ(plan.dials, 5u);
  EXPECT_FALSE(plan.measured);
  EXPECT_NEAR(plan.pool_ms, 15.0003f, 1e-4f);
  EXPECT_EQ(plan.fixed_ms, 0.0f);
  EXPECT_EQ(plan.spend_ms, plan.pool_ms);

  shedding.enabled = false;
  world_.set(shedding);
  world_.set(render::ScreenCensus{});  // width 0: unusable
  Plan(world_, query_);
  EXPECT_EQ(DialNamed("bloom").current, 1) << "auto quality off: every toggle on";
  EXPECT_EQ(world_.get<PoolPlan>()->sky_share, 1.0f);
  EXPECT_FLOAT_EQ(PlanNamed("clouds").weight, 0.8f);
}

TEST_F(FramePoolPlanTest, MeasuredTimeBeyondTheDialsIsFixedAndChangesAreCounted) {
  world_.set(DynamicResolution{true, 14.5f, 0.5f, 0.75f, 9.0f});
  Plan(world_, query_);
  const PoolPlan& plan = *world_.get<PoolPlan>();
  EXPECT_TRUE(plan.measured);
  // Now: 6.75 (resolution) + 1.1 + 0.5 + 2.1 + 2.3 = 12.75 ms of dials against 9 measured.
  EXPECT_FLOAT_EQ(plan.now_ms, 12.75f);
  EXPECT_EQ(plan.fixed_ms, 0.0f) << "a measured time below the dials' own";
  EXPECT_EQ(plan.gpu_ms, 9.0f);
  std::uint32_t changes = 0;
  for (const char* name : {"resolution", "bloom", "reflections", "clouds", "shadows"}) {
    changes += PlanNamed(name).planned != DialNamed(name).current;
  }
  EXPECT_EQ(plan.changes, changes);
  EXPECT_GT(plan.changes, 0u) << "15 ms of pool buys full resolution";
  EXPECT_LE(plan.plan_ms, plan.spend_ms);
  EXPECT_GT(plan.plan_look, plan.now_look);
  EXPECT_LE(plan.same_look_ms, plan.now_ms);

  // A dial of the game's own without versions takes no part.
  kecs::entity extra = world_.entity("extra");
  extra.set(Dial{});
  extra.set(DialPlan{});
  Plan(world_, query_);
  EXPECT_EQ(world_.get<PoolPlan>()->dials, 5u);
}

TEST_F(FramePoolPlanTest, OverlayTextFromTheZeroPlanAndCutAtItsRoom) {
  FramePoolOverlay overlay;
  WriteOverlay(PoolPlan{}, query_, overlay);
  EXPECT_STREQ(overlay.text,
               "Shadow mode (nominal costs), pool 0.0 ms (fixed 0.0), sky 0%\nNow  0.0 ms, look 0.00\nPlan 0.0 ms, "
               "look 0.00\nSame look for 0.0 ms: 0.0 ms to win");
  Plan(world_, query_);
  WriteOverlay(*world_.get<PoolPlan>(), query_, overlay);
  const std::string text = overlay.text;
  EXPECT_NE(text.find("pool 15.0 ms (fixed 0.0), sky 100%"), std::string::npos) << text;
  EXPECT_NE(text.find("\nbloom on"), std::string::npos) << text;
  EXPECT_NE(text.find("\nresolution 1.00"), std::string::npos) << text;

  // An unnamed dial prints a line that begins with a blank; many lines stop at 512.
  for (int i = 0; i < 60; ++i) {
    Dial dial;
    dial.count = 3;
    dial.versions[0].value = 0.25f;
    world_.entity().set(dial).set(DialPlan{});
  }
  WriteOverlay(*world_.get<PoolPlan>(), query_, overlay);
  const std::string full(overlay.text);
  EXPECT_EQ(full.size(), 511u);
  EXPECT_NE(full.find("\n 0.25"), std::string::npos);
}

}  // namespace
}  // namespace kemlin::frame_pool
