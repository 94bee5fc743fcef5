#include "engine/matter/flow/kinds/internal/compile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/matter/api/matter_table.h"
#include "engine/matter/flow/kinds/internal/liquids_data_file.h"
#include "engine/matter/tests/json_buffer.h"

namespace kemlin::matter::flow {
namespace {

constexpr const char* kSchema = "engine/matter/flow/kinds/internal/liquids.fbs";

const std::string kIngredients = R"(ingredients: [
    {name: "water", density: 998, heat_capacity: 4182},
    {name: "fat", density: 920, viscosity_mpa_s: 80, mixes: "oil"},
    {name: "hydrocarbon", density: 850, mixes: "oil"},
    {name: "alcohol", density: 789, flash_c: 13},
    {name: "salt", density: 2165, mixes: ""}])";

std::string Data(const std::string& liquids, const std::string& reactions = "") {
  return "{" + kIngredients + ", liquids: [" + liquids + "], reactions: [" + reactions + "]}";
}

std::string CompileText(const std::string& json, LiquidKindTable& table) {
  const std::vector<std::uint8_t> bytes = matter::test::JsonBuffer(kSchema, json);
  if (bytes.empty()) return "(no buffer)";
  return CompileLiquids(::flatbuffers::GetRoot<config::LiquidTable>(bytes.data()), table);
}

const LiquidKindTable::Liquid& Named(const LiquidKindTable& table, const char* name) {
  return table.liquids[NameIndex(table.liquid_names, name)];
}

TEST(CompileLiquids, TheBuiltInRowsMixAsListed) {
  LiquidKindTable table;
  ASSERT_EQ(CompileLiquids(LiquidsData(), table), "");
  EXPECT_EQ(table.ingredients.size(), 16u);
  EXPECT_EQ(table.liquids.size(), 17u);
  EXPECT_EQ(table.reactions.size(), 3u);
  EXPECT_EQ(table.ingredient_names.front(), "acid");
  EXPECT_EQ(table.liquid_names.back(), "wine");

  const LiquidKindTable::Liquid& mud = Named(table, "mud");
  EXPECT_NEAR(mud.density, 1658.8, 1e-3);
  EXPECT_NEAR(mud.viscosity_mpa_s, 10000, 1e-2);
  EXPECT_NEAR(mud.yield_pa, 400, 1e-4);
  EXPECT_EQ(mud.freeze_c, 0.0f);
  EXPECT_NEAR(mud.boil_c, 100, 1e-4);
  EXPECT_NEAR(mud.heat_capacity, 2020.85, 0.01);
  EXPECT_EQ(mud.flash_c, 10000.0f);
  EXPECT_NEAR(mud.colour_r, 0.69, 1e-6);
  EXPECT_NEAR(mud.colour_g, 0.698, 1e-6);
  EXPECT_NEAR(mud.colour_b, 0.7, 1e-6);
  EXPECT_EQ(Named(table, "spirits").flash_c, 13.0f);
  EXPECT_EQ(Named(table, "wine").flash_c, 10000.0f);
  const LiquidKindTable::Liquid& water = Named(table, "water");
  EXPECT_EQ(water.density, 998.0f);
  EXPECT_EQ(water.viscosity_mpa_s, 1.0f);
  EXPECT_EQ(water.heat_capacity, 4182.0f);
  const LiquidKindTable::Reaction& quench = table.reactions[0];
  EXPECT_EQ(quench.a, NameIndex(table.ingredient_names, "molten_iron"));
  EXPECT_EQ(quench.b, NameIndex(table.ingredient_names, "water"));
  EXPECT_EQ(quench.deposit_hash, NameHash("iron"));
  EXPECT_EQ(quench.product_count, 0);
}

TEST(CompileLiquids, RefusesTheFirstFaultAndLeavesTheTableAsItWas) {
  struct Case {
    const char* what;
    std::string json;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"ingredient without a name", R"({ingredients: [{name: ""}]})", "an ingredient has no name"},
      {"ingredient twice", R"({ingredients: [{name: "water"}, {name: "water"}]})",
       "ingredient 'water': is listed twice"},
      {"no density", R"({ingredients: [{name: "x", density: 0}]})",
       "ingredient 'x': needs a density and a viscosity above 0"},
      {"NaN viscosity", R"({ingredients: [{name: "x", viscosity_mpa_s: nan}]})",
       "ingredient 'x': needs a density and a viscosity above 0"},
      {"liquid without a name", Data(R"({name: ""})"), "a liquid has no name"},
      {"liquid twice",
       Data(R"({name: "w", parts: [{ingredient: "water", permille: 1000}]},
               {name: "w", parts: [{ingredient: "water", permille: 1000}]})"),
       "liquid 'w': is listed twice"},
      {"no parts", Data(R"({name: "w"})"), "liquid 'w': has no parts"},
      {"groups that do not mix",
       Data(R"({name: "w", parts: [{ingredient: "water", permille: 600}, {ingredient: "fat", permille: 400}]})"),
       "liquid 'w': mixes groups that do not mix ('fat')"},
      {"sum of 990",
       Data(R"({name: "w", parts: [{ingredient: "water", permille: 600}, {ingredient: "alcohol", permille: 390}]})"),
       "liquid 'w': parts sum to 990, not 1000"},
      {"part of 0",
       Data(R"({name: "w", parts: [{ingredient: "water", permille: 1000}, {ingredient: "alcohol"}]})"),
       "liquid 'w': has a part of 0"},
      {"five parts",
       Data(R"({name: "w", parts: [{ingredient: "water", permille: 200}, {ingredient: "alcohol", permille: 200},
               {ingredient: "salt", permille: 200}, {ingredient: "water", permille: 200}, {ingredient: "x"}]})"),
       "liquid 'w': has more than 4 parts"},
      {"unknown ingredient", Data(R"({name: "w", parts: [{ingredient: "milk", permille: 1000}]})"),
       "liquid 'w': names unknown ingredient 'milk'"},
      {"ingredient twice in a liquid",
       Data(R"({name: "w", parts: [{ingredient: "water", permille: 500}, {ingredient: "water", permille: 500}]})"),
       "liquid 'w': names 'water' twice"},
      {"empty b", Data("", R"({name: "r", a: "water", b: ""})"), "reaction 'r': names an unknown ingredient"},
      {"b names a liquid",
       Data(R"({name: "mud", parts: [{ingredient: "water", permille: 1000}]})", R"({name: "r", a: "water", b: "mud"})"),
       "reaction 'r': names an unknown ingredient"},
      {"min above max", Data("", R"({name: "r", a: "water", b: "water", min_c: 5, max_c: 4})"),
       "reaction 'r': has min_c above max_c"},
      {"deposit without a name", Data("", R"({name: "r", a: "water", b: "water", deposit_permille: 1000})"),
       "reaction 'r': deposits ground but names no deposit"},
      {"product groups",
       Data("", R"({name: "r", a: "water", b: "water",
                    products: [{ingredient: "fat", permille: 5}, {ingredient: "water", permille: 5}]})"),
       "reaction 'r': mixes groups that do not mix ('water')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiquidKindTable table;
    ASSERT_EQ(CompileText(Data(R"({name: "w", parts: [{ingredient: "water", permille: 1000}]})"), table), "");
    const LiquidKindTable before = table;
    EXPECT_EQ(CompileText(c.json, table), c.fault);
    EXPECT_EQ(table.content_hash, before.content_hash);
    EXPECT_EQ(table.liquid_names, before.liquid_names);
    EXPECT_EQ(table.ingredient_names, before.ingredient_names);
  }
}

TEST(CompileLiquids, AcceptsGroupsReactionsAndRepeatsItShould) {
  LiquidKindTable table;
  ASSERT_EQ(CompileText(Data(R"({name: "oil", parts: [{ingredient: "fat", permille: 500},
                                                      {ingredient: "hydrocarbon", permille: 500}]},
                                {name: "brine", parts: [{ingredient: "water", permille: 900},
                                                        {ingredient: "salt", permille: 100}]})",
                             R"({name: "r", a: "water", b: "water"}, {name: "r", a: "fat", b: "fat",
                                 products: [{ingredient: "hydrocarbon", permille: 3}]})"),
                        table),
            "");
  EXPECT_EQ(table.reactions.size(), 2u);
  // Both named "r"; the parser orders keyed lists, so which comes first is its choice.
  EXPECT_EQ(table.reactions[0].product_count + table.reactions[1].product_count, 1);
  EXPECT_EQ(table.reactions[0].name_hash, table.reactions[1].name_hash);
  // A missing and an empty group are the same unnamed group, apart from a named one.
  EXPECT_EQ(table.ingredients[0].mixes_hash, 0u);
  EXPECT_EQ(table.ingredients[4].mixes_hash, 0u);
  EXPECT_EQ(table.ingredients[1].mixes_hash, NameHash("oil"));
  EXPECT_EQ(Named(table, "oil").mixes_hash, NameHash("oil"));
  EXPECT_EQ(Named(table, "brine").mixes_hash, 0u);
}

TEST(CompileLiquids, TheContentHashFollowsTheIngredientRows) {
  const std::string base = Data(R"({name: "w", parts: [{ingredient: "water", permille: 1000}]})");
  std::string denser = base;
  denser.replace(denser.find("998"), 3, "999");
  LiquidKindTable a, b, c;
  ASSERT_EQ(CompileText(base, a), "");
  ASSERT_EQ(CompileText(base, b), "");
  ASSERT_EQ(CompileText(denser, c), "");
  EXPECT_EQ(a.content_hash, b.content_hash);
  EXPECT_NE(a.content_hash, c.content_hash);
}

}  // namespace
}  // namespace kemlin::matter::flow
