// The plan compile on tables built for each case, the limits computation, and the rest
// layout and joint binding of the shipped plans.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "engine/body/api/body.h"
#include "engine/body/internal/plans_generated.h"
#include "engine/matter/tests/json_buffer.h"

namespace kemlin::body {
namespace {

constexpr const char* kSchema = "engine/body/internal/plans.fbs";

// Compiles JSON text against the plans schema; the buffer is kept with the table.
struct Compiled {
  std::vector<std::uint8_t> bytes;
  PlanTable table;
};

Compiled Compile(const std::string& json) {
  Compiled c;
  c.bytes = matter::test::JsonBuffer(kSchema, json);
  if (c.bytes.empty()) return c;
  c.table = CompilePlans(*::flatbuffers::GetRoot<config::BodyPlans>(c.bytes.data()));
  return c;
}

std::string Parts(int count) {
  std::string parts;
  for (int i = 0; i < count; ++i) parts += std::string(i ? "," : "") + "{\"name\":\"p" + std::to_string(i) + "\"}";
  return parts;
}

TEST(PlanCompile, ShippedTable) {
  const PlanTable table = CompilePlans(*CurrentPlans());
  EXPECT_TRUE(table.problems.empty());
  ASSERT_EQ(table.capabilities.size(), 4u);
  EXPECT_EQ(table.capabilities[2], NameHash("balance"));
  ASSERT_EQ(table.plans.size(), 2u);
  EXPECT_EQ(table.heal_per_tick, 5u);
  EXPECT_EQ(table.broken_heal_per_tick, 1u);
  EXPECT_EQ(table.broken_keeps, 0.0f);
  const PlanRecord& biped = table.plans[0];
  EXPECT_EQ(biped.name_hash, NameHash("biped"));
  EXPECT_EQ(biped.part_count, 13u);
  EXPECT_EQ(biped.rule_count, 2u);
  EXPECT_EQ(biped.total_weight[2], 26.0f);
  EXPECT_EQ(biped.sided_weight[2], 20.0f);
  EXPECT_EQ(biped.rules[0].capability, 2);
  EXPECT_EQ(biped.rules[0].below, 500);
  EXPECT_EQ(biped.rules[0].effect, kDown);
  EXPECT_EQ(biped.rules[1].capability, 3);
  EXPECT_EQ(biped.rules[1].below, 50);
  EXPECT_EQ(biped.rules[1].effect, kDead);
  EXPECT_EQ(biped.parts[2].joint_hash, NameHash("c_head"));
  EXPECT_EQ(biped.parts[2].parent, 1);
  EXPECT_EQ(biped.parts[0].parent, kNoParent);
  EXPECT_EQ(biped.parts[5].side, -1);
  EXPECT_EQ(biped.parts[10].side, 1);
  EXPECT_EQ(biped.parts[13].parent, kNoParent);  // neutral past part_count
  EXPECT_EQ(biped.parts[13].integrity, 1.0f);
  const PlanRecord& quadruped = table.plans[1];
  EXPECT_EQ(quadruped.part_count, 12u);
  for (std::uint32_t i = 0; i < quadruped.part_count; ++i) EXPECT_EQ(quadruped.parts[i].joint_hash, 0u) << i;
}

TEST(PlanCompile, ProblemsAreReportedAndSkipped) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> problems;
  };
  const std::string rule = R"({"capability":"a","below":0.5})";
  std::string nine_rules;
  for (int i = 0; i < 9; ++i) nine_rules += (i ? "," : "") + rule;
  const Case cases[] = {
      {"nine capabilities",
       R"({"capabilities":["a","b","c","d","e","f","g","h","i"],"plans":[]})",
       {"more than kMaxCapabilities capabilities"}},
      {"33 parts", R"({"capabilities":[],"plans":[{"name":"big","parts":[)" + Parts(33) + "]}]}",
       {"big: more than kMaxParts parts"}},
      {"own parent",
       R"({"capabilities":[],"plans":[{"name":"p","parts":[{"name":"a","parent":"a"}]}]})",
       {"p: a has an unknown parent"}},
      {"unknown parent",
       R"({"capabilities":[],"plans":[{"name":"p","parts":[{"name":"a","parent":"zz"}]}]})",
       {"p: a has an unknown parent"}},
      {"unknown capability",
       R"({"capabilities":["a"],"plans":[{"name":"p","parts":[{"name":"x","supports":[{"capability":"q"},{"capability":"a","weight":2}]}]}]})",
       {"p: unknown capability q"}},
      {"ninth rule", R"({"capabilities":["a"],"plans":[{"name":"p","parts":[],"rules":[)" + nine_rules + "]}]}",
       {"p: rule skipped (unknown capability or more than kMaxRules)"}},
      {"rule on unknown capability",
       R"({"capabilities":["a"],"plans":[{"name":"p","parts":[],"rules":[{"capability":"b"}]}]})",
       {"p: rule skipped (unknown capability or more than kMaxRules)"}},
      {"two plans one name",
       R"({"capabilities":[],"plans":[{"name":"p","parts":[]},{"name":"p","parts":[]}]})",
       {"two plans share a name hash"}},
      {"three plans one name",
       R"({"capabilities":[],"plans":[{"name":"p","parts":[]},{"name":"p","parts":[]},{"name":"p","parts":[]}]})",
       {"two plans share a name hash", "two plans share a name hash", "two plans share a name hash"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Compiled compiled = Compile(c.json);
    EXPECT_EQ(compiled.table.problems, c.problems);
  }

  const PlanTable nine = Compile(cases[0].json).table;
  ASSERT_EQ(nine.capabilities.size(), 8u);
  EXPECT_EQ(nine.capabilities[7], NameHash("h"));
  EXPECT_EQ(Compile(cases[1].json).table.plans[0].part_count, 32u);
  EXPECT_EQ(Compile(cases[2].json).table.plans[0].parts[0].parent, kNoParent);
  const PlanTable support = Compile(cases[4].json).table;
  EXPECT_EQ(support.plans[0].parts[0].weights[0], 2.0f);
  EXPECT_EQ(support.plans[0].total_weight[0], 2.0f);
  EXPECT_EQ(Compile(cases[5].json).table.plans[0].rule_count, 8u);
  EXPECT_EQ(Compile(cases[6].json).table.plans[0].rule_count, 0u);
  // Lookups take the first of plans sharing a name.
  const PlanTable same = Compile(R"({"capabilities":[],"plans":[{"name":"p","parts":[{"name":"a"}]},
    {"name":"p","parts":[]}]})").table;
  ASSERT_EQ(same.plans.size(), 2u);
  EXPECT_EQ(FindPlan(same.plans, NameHash("p")), &same.plans[0]);
  EXPECT_EQ(FindPlan(same.plans, NameHash("q")), nullptr);
}

TEST(PlanCompile, PartsAndNumbersAreBrought) {
  const Compiled c = Compile(R"({"capabilities":["a"],"heal_per_minute":-3,"broken_heal_per_minute":38.4,
    "broken_keeps":1.5,"plans":[{"name":"p","parts":[
      {"name":"r"},
      {"name":"x","parent":"y","side":-7,"integrity":0.2,"hit_scale":-1,"vital":true,
       "supports":[{"capability":"a","weight":1},{"capability":"a","weight":2},{"capability":"a","weight":-4}]},
      {"name":"y","parent":"r","side":3}],
     "rules":[{"capability":"a","below":2,"effect":"Dead"},{"capability":"a","below":-1}]}]})");
  ASSERT_EQ(c.table.plans.size(), 1u);
  const PlanRecord& plan = c.table.plans[0];
  EXPECT_EQ(c.table.heal_per_tick, 0u);
  EXPECT_EQ(c.table.broken_heal_per_tick, 10u);
  EXPECT_EQ(c.table.broken_keeps, 1.0f);
  EXPECT_EQ(plan.parts[1].parent, 2);  // a later parent is taken by the compile
  EXPECT_EQ(plan.parts[1].side, -1);
  EXPECT_EQ(plan.parts[2].side, 1);
  EXPECT_EQ(plan.parts[1].vital, 1);
  EXPECT_EQ(plan.parts[1].integrity, 1.0f);
  EXPECT_EQ(plan.parts[1].hit_scale, 0.0f);
  EXPECT_EQ(plan.parts[1].weights[0], 3.0f);
  EXPECT_EQ(plan.sided_weight[0], 3.0f);
  EXPECT_EQ(plan.rules[0].below, 1000);
  EXPECT_EQ(plan.rules[0].effect, kDead);
  EXPECT_EQ(plan.rules[1].below, 0);
  EXPECT_EQ(plan.rules[1].effect, kDown);
}

TEST(PlanCompile, NotANumberReadsAsTheFloor) {
  // JSON cannot spell NaN for every field; the fuzzer's input holds one in `integrity`.
  const std::string path = std::string(std::getenv("KEMLIN_SOURCE_DIR") ? std::getenv("KEMLIN_SOURCE_DIR") : ".") +
                           "/engine/body/fuzz/plans/regressions/nan_integrity.bin";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty()) << path;
  ::flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  ASSERT_TRUE(verifier.VerifyBuffer<config::BodyPlans>(nullptr));
  const PlanTable table = CompilePlans(*::flatbuffers::GetRoot<config::BodyPlans>(bytes.data()));
  for (const PlanRecord& plan : table.plans) {
    for (std::uint32_t i = 0; i < plan.part_count; ++i) {
      EXPECT_GE(plan.parts[i].integrity, 1.0f) << i;
      EXPECT_GE(plan.parts[i].hit_scale, 0.0f) << i;
    }
  }
  const Compiled c = Compile(R"({"capabilities":["a"],"broken_keeps":"nan","heal_per_minute":"nan",
    "plans":[{"name":"p","parts":[{"name":"x","integrity":"nan","hit_scale":"nan",
      "supports":[{"capability":"a","weight":"nan"}]}],"rules":[{"capability":"a","below":"nan"}]}]})");
  ASSERT_EQ(c.table.plans.size(), 1u);
  EXPECT_EQ(c.table.broken_keeps, 0.0f);
  EXPECT_EQ(c.table.heal_per_tick, 0u);
  EXPECT_EQ(c.table.plans[0].parts[0].integrity, 1.0f);
  EXPECT_EQ(c.table.plans[0].parts[0].hit_scale, 0.0f);
  EXPECT_EQ(c.table.plans[0].parts[0].weights[0], 0.0f);
  EXPECT_EQ(c.table.plans[0].rules[0].below, 0);
}

TEST(PlanLimits, ShippedBiped) {
  const PlanTable table = CompilePlans(*CurrentPlans());
  const PlanRecord& biped = *FindPlan(table.plans, NameHash("biped"));
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::uint32_t>> damage;
    std::uint16_t balance;
    std::int16_t balance_limp;
    std::uint8_t flags;
  };
  const Case cases[] = {
      {"unhurt", {}, 1000, 0, 0},
      {"left thigh broken", {{5, kBroken}}, 846, -200, 0},
      {"head broken", {{2, kBroken}}, 962, 0, kDead},
      {"both legs broken", {{5, kBroken}, {6, kBroken}, {7, kBroken}, {10, kBroken}, {11, kBroken}, {12, kBroken}},
       231, 0, kDown},
      {"right shin half", {{11, 500000}}, 923, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t lost[kMaxParts] = {};
    for (const auto& [part, value] : c.damage) lost[part] = value;
    BodyLimits limits;
    limits.flags = 0xff;
    LimitsFromDamage(table.broken_keeps, biped, lost, limits);
    EXPECT_EQ(limits.capacity[2], c.balance);
    EXPECT_EQ(limits.limp[2], c.balance_limp);
    EXPECT_EQ(limits.flags, c.flags);
    for (std::size_t k = 4; k < kMaxCapabilities; ++k) {
      EXPECT_EQ(limits.capacity[k], 1000) << k;  // no weight
      EXPECT_EQ(limits.limp[k], 0) << k;
    }
  }
  std::uint32_t head[kMaxParts] = {};
  head[2] = kBroken;
  BodyLimits limits;
  LimitsFromDamage(0, biped, head, limits);
  EXPECT_EQ(limits.capacity[3], 0);  // sense: only the head supports it
}

TEST(PlanRest, ShippedBiped) {
  std::vector<RestPart> parts;
  ASSERT_TRUE(PlanParts(NameHash("biped"), parts));
  ASSERT_EQ(parts.size(), 13u);
  const auto expect3 = [](const float* v, float x, float y, float z) {
    EXPECT_NEAR(v[0], x, 1e-6);
    EXPECT_NEAR(v[1], y, 1e-6);
    EXPECT_NEAR(v[2], z, 1e-6);
  };
  expect3(parts[0].joint, 0, 0.9f, 0);
  expect3(parts[0].tip, 0, 1.1f, 0);
  EXPECT_NEAR(parts[0].mass_kg, 75.0 * 0.14 / 0.95, 1e-4);
  EXPECT_NEAR(parts[0].mass_kg, 11.05, 0.01);
  EXPECT_EQ(parts[0].parent, kNoParent);
  expect3(parts[5].joint, -0.1f, 0.9f, 0);
  expect3(parts[5].tip, -0.1f, 0.48f, 0);
  EXPECT_EQ(parts[5].parent, 0u);
  expect3(parts[7].tip, -0.1f, 0.06f, 0.2f);
  EXPECT_EQ(parts[2].swing_deg, 50.0f);
  EXPECT_EQ(parts[2].motor_share, 1.0f);

  EXPECT_FALSE(PlanParts(NameHash("nobody"), parts));
  EXPECT_TRUE(parts.empty());
}

TEST(PlanRest, PartForJoint) {
  EXPECT_EQ(PartForJoint(NameHash("biped"), "c_head"), 2);
  EXPECT_EQ(PartForJoint(NameHash("biped"), "r_foot"), 12);
  EXPECT_EQ(PartForJoint(NameHash("biped"), "c_hea"), -1);
  EXPECT_EQ(PartForJoint(NameHash("biped"), ""), -1);
  for (const char* joint : {"c_head", "l_foot", ""}) EXPECT_EQ(PartForJoint(NameHash("quadruped"), joint), -1);
  EXPECT_EQ(PartForJoint(NameHash("nobody"), "c_head"), -1);
}

}  // namespace
}  // namespace kemlin::body
