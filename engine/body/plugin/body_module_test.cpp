// The body module in a world: hits admitted, applied and deleted, limits set while hurt,
// healing, bodies whose plan is missing, and plan files applied and refused.

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/body/api/body.h"
#include "engine/datareload/api/data_file.h"
#include "engine/datareload/tests/apply.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/matter/tests/json_buffer.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::body {
namespace {

constexpr const char* kJson = "engine/body/internal/plans.json";
constexpr const char* kSchema = "engine/body/internal/plans.fbs";

std::string Apply(std::span<const std::uint8_t> bytes) { return datareload::test::ApplyDataFile(kJson, bytes); }

void RestoreBuiltIn() { datareload::test::RestoreBuiltInDataFile(kJson); }

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

class BodyModule : public ::testing::Test {
 protected:
  void SetUp() override {
    RestoreBuiltIn();
    world.import<Body>();
    world.observer<const BodyLimits>("CountLimits").event(kecs::OnSet).each([this](const BodyLimits&) { ++limit_sets; });
  }
  void TearDown() override { RestoreBuiltIn(); }

  kecs::entity Creature(std::uint64_t id, const char* plan) {
    return world.entity().set(ecs::AssignedStableId(id)).set(BodyPlan{NameHash(plan)});
  }
  kecs::entity Hit(std::uint64_t target, std::uint8_t part, float amount) {
    PartHit hit;
    hit.target = ecs::AssignedStableId(target);
    hit.part = part;
    hit.amount = amount;
    return world.entity().set(hit);
  }
  std::uint32_t Lost(kecs::entity e, int part) const {
    const PartDamage* damage = e.get<PartDamage>();
    return damage == nullptr ? 0xffffffffu : damage->lost[part];
  }
  int Hits() const {
    int n = 0;
    world.each<const PartHit>([&n](const PartHit&) { ++n; });
    return n;
  }

  kecs::world world;
  int limit_sets = 0;
};

TEST_F(BodyModule, ImportRegistersTraitsAndAnEmptyCache) {
  for (const kecs::entity_t c : {world.id<BodyPlan>(), world.id<PartDamage>()}) {
    const ecs::ComponentTraits traits = ecs::TraitsOf(world, c);
    EXPECT_TRUE(traits.persistent);
    EXPECT_EQ(traits.scope, 3);
  }
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<BodyLimits>()).derived);
  EXPECT_FALSE(ecs::TraitsOf(world, world.id<PartHit>()).persistent);
  EXPECT_EQ(ecs::TraitsOf(world, world.id<PartHit>()).scope, 3);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<PlanCache>()).derived);
  ASSERT_NE(world.get<PlanCache>(), nullptr);
  EXPECT_EQ(world.get<PlanCache>()->source_root, nullptr);
  for (const char* name : {"BodyPlansRefresh", "BodyAdmitHits", "BodyInjure", "BodyLimitsUpdate"}) {
    EXPECT_NE(world.lookup(std::string("::kemlin::body::Body::") + name).id(), 0u) << name;
  }
  Tick(world);
  EXPECT_EQ(world.get<PlanCache>()->source_root, CurrentPlans());
  EXPECT_EQ(world.get<PlanCache>()->plans.size(), 2u);
}

TEST_F(BodyModule, HitsDamageTheStruckPart) {
  // Quadruped part 2 (neck): integrity 50, hit scale 1; part 3 (head): 50, 2.5.
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, float>> hits;
    std::uint8_t part;
    std::uint32_t damage;  // before this tick's healing
  };
  const Case cases[] = {
      {"10 at scale 1", {{2, 10.0f}}, 2, 200000},
      {"10 at scale 2.5", {{3, 10.0f}}, 3, 500000},
      {"two hits of 500,000 break the part", {{3, 10.0f}, {3, 10.0f}}, 3, kBroken},
      {"1e9 caps at broken", {{2, 1e9f}}, 2, kBroken},
  };
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kecs::entity body = Creature(++id, "quadruped");
    for (const auto& [part, amount] : c.hits) Hit(id, part, amount);
    const int sets = limit_sets;
    Tick(world);
    EXPECT_EQ(Hits(), 0);
    const std::uint32_t heal = c.damage == kBroken ? 1 : 5;
    EXPECT_EQ(Lost(body, c.part), c.damage - heal);
    ASSERT_NE(body.get<BodyLimits>(), nullptr);
    EXPECT_EQ(limit_sets, sets + 1);
    kecs::entity(body).destruct();
  }
}

TEST_F(BodyModule, HitsThatDoNothing) {
  const kecs::entity body = Creature(7, "biped");
  Hit(7, 13, 50.0f);   // part_count
  Hit(8, 0, 50.0f);    // no such body
  Hit(7, 0, -50.0f);   // negative
  Tick(world);
  EXPECT_EQ(Hits(), 0);
  // Admitted with all zero, then healed out in the same pass.
  EXPECT_FALSE(body.has<PartDamage>());
  EXPECT_FALSE(body.has<BodyLimits>());
  EXPECT_EQ(limit_sets, 1);

  const kecs::entity plain = world.entity().set(ecs::AssignedStableId(9));
  Hit(9, 0, 50.0f);
  Tick(world);
  EXPECT_EQ(Hits(), 0);
  EXPECT_FALSE(plain.has<PartDamage>());
}

TEST_F(BodyModule, BrokenPartsHealSlowlyThenAsHurt) {
  const kecs::entity body = Creature(3, "biped");
  Hit(3, 5, 1e9f);  // left thigh broken
  Tick(world);
  EXPECT_EQ(Lost(body, 5), 999999u);
  ASSERT_NE(body.get<BodyLimits>(), nullptr);
  EXPECT_EQ(body.get<BodyLimits>()->capacity[2], 846);
  EXPECT_EQ(body.get<BodyLimits>()->limp[2], -200);
  EXPECT_EQ(body.get<BodyLimits>()->flags, 0);
  Tick(world);
  EXPECT_EQ(Lost(body, 5), 999994u);
  EXPECT_EQ(body.get<BodyLimits>()->capacity[2], 846);  // the limits of the tick's start
  Tick(world);
  EXPECT_EQ(Lost(body, 5), 999989u);
  EXPECT_EQ(body.get<BodyLimits>()->capacity[2], 846);  // 22 + 4 x 0.000006 of 26
}

TEST_F(BodyModule, AHealedBodyLosesDamageAndLimits) {
  const kecs::entity body = Creature(4, "biped");
  Hit(4, 0, 0.0006f);  // 5 millionths of the pelvis (integrity 120)
  Hit(4, 1, 0.0003f);  // 2 of the torso
  Tick(world);
  EXPECT_FALSE(body.has<PartDamage>());
  EXPECT_FALSE(body.has<BodyLimits>());
  EXPECT_EQ(limit_sets, 1);  // set once more before the removal

  const kecs::entity hurt = Creature(5, "biped");
  Hit(5, 0, 0.0012f);  // 10 millionths: two ticks
  Tick(world);
  EXPECT_EQ(Lost(hurt, 0), 5u);
  Tick(world);
  EXPECT_FALSE(hurt.has<PartDamage>());
  EXPECT_FALSE(hurt.has<BodyLimits>());
}

std::vector<std::uint8_t> Shipped(const std::string& extra_plans) {
  std::string json = matter::test::ReadSourceFile(kJson);
  const std::size_t plans = json.find("\"plans\": [");
  EXPECT_NE(plans, std::string::npos);
  json.insert(plans + std::strlen("\"plans\": ["), extra_plans);
  return matter::test::JsonBuffer(kSchema, json);
}

TEST_F(BodyModule, MissingPlansAndPlanFiles) {
  const kecs::entity body = Creature(6, "newt");
  const kecs::entity empty = Creature(7, "blob");
  Hit(6, 0, 10.0f);
  Hit(7, 0, 10.0f);
  Tick(world);
  EXPECT_EQ(Hits(), 0);
  ASSERT_TRUE(body.has<PartDamage>());
  EXPECT_EQ(Lost(body, 0), 0u);
  EXPECT_FALSE(body.has<BodyLimits>());
  for (int i = 0; i < 3; ++i) Tick(world);
  EXPECT_TRUE(body.has<PartDamage>());
  EXPECT_FALSE(body.has<BodyLimits>());

  const std::vector<std::uint8_t> none;
  EXPECT_EQ(Apply(none), "empty file");
  EXPECT_EQ(Apply(std::vector<std::uint8_t>(8, 0)), "not a valid buffer of the schema");
  const PlanCache* cache = world.get<PlanCache>();
  const config::BodyPlans* root = cache->source_root;
  Tick(world);
  EXPECT_EQ(world.get<PlanCache>()->source_root, root);

  ASSERT_EQ(Apply(Shipped(R"({"name":"newt","parts":[{"name":"tail"}]},{"name":"blob","parts":[]},)")), "");
  Tick(world);
  EXPECT_NE(world.get<PlanCache>()->source_root, root);
  EXPECT_EQ(world.get<PlanCache>()->plans.size(), 4u);
  // All entries 0: limits set once for each body, then both removed in the same pass.
  EXPECT_FALSE(body.has<PartDamage>());
  EXPECT_FALSE(body.has<BodyLimits>());
  EXPECT_FALSE(empty.has<PartDamage>());
  EXPECT_EQ(limit_sets, 2);

  // A plan of no parts: healed in its first pass after admission.
  Hit(7, 0, 10.0f);
  Tick(world);
  EXPECT_FALSE(empty.has<PartDamage>());
  EXPECT_FALSE(empty.has<BodyLimits>());
  EXPECT_EQ(limit_sets, 3);

  // The rest layout reads the current buffer at once.
  std::vector<RestPart> parts;
  EXPECT_TRUE(PlanParts(NameHash("blob"), parts));
  EXPECT_TRUE(parts.empty());
  EXPECT_TRUE(PlanParts(NameHash("newt"), parts));
  EXPECT_EQ(parts.size(), 1u);
}

TEST_F(BodyModule, AReloadIsCompiledOnceEvenWhenUnchanged) {
  Tick(world);
  const config::BodyPlans* first = world.get<PlanCache>()->source_root;
  RestoreBuiltIn();
  Tick(world);
  const config::BodyPlans* second = world.get<PlanCache>()->source_root;
  EXPECT_NE(second, first);
  Tick(world);
  EXPECT_EQ(world.get<PlanCache>()->source_root, second);
}

TEST_F(BodyModule, LaterParentsInTheRestLayout) {
  ASSERT_EQ(Apply(Shipped(R"({"name":"odd","root_height_m":2,"parts":[
      {"name":"a","parent":"b","offset_x":1,"dir_y":0},{"name":"b","length_m":1}]},)")), "");
  std::vector<RestPart> parts;
  ASSERT_TRUE(PlanParts(NameHash("odd"), parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].parent, kNoParent);  // a later part is no parent here
  EXPECT_EQ(parts[0].joint[0], 1.0f);
  EXPECT_EQ(parts[0].joint[1], 2.0f);
  EXPECT_EQ(parts[0].tip[1], 2.3f);  // zero direction: up, default length 0.3
  EXPECT_EQ(parts[1].tip[1], 3.0f);
  Tick(world);
  EXPECT_EQ(FindPlan(world.get<PlanCache>()->plans, NameHash("odd"))->parts[0].parent, 1);
}

}  // namespace
}  // namespace kemlin::body
