#include "engine/matter/internal/compile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/matter/internal/matter_data_file.h"
#include "engine/matter/tests/json_buffer.h"

namespace kemlin::matter {
namespace {

constexpr const char* kSchema = "engine/matter/internal/matter.fbs";

// Elements H, O, C; properties with a range; water and stone; what each case adds.
std::string Data(const std::string& extra_matters, const std::string& reactions = "",
                 const std::string& properties = R"({name: "tension", unit: "N/m", max_value: 10},
                   {name: "glow", unit: "W", drives: "emit", max_value: 5})") {
  return R"({elements: [{symbol: "C", molar_mass: 12}, {symbol: "H"}, {symbol: "O", molar_mass: 16}],
             properties: [)" +
         properties + R"(],
             matters: [{name: "stone", elements: [{element: "C", permille: 1000}]},
                       {name: "water", elements: [{element: "H", permille: 112}, {element: "O", permille: 888}]})" +
         extra_matters + "], reactions: [" + reactions + "]}";
}

struct Compiled {
  std::string fault;
  MatterTable table;
};

Compiled Compile(const std::string& json) {
  Compiled out;
  const std::vector<std::uint8_t> bytes = test::JsonBuffer(kSchema, json);
  if (bytes.empty()) return {"(no buffer)", {}};
  out.fault = CompileMatters(::flatbuffers::GetRoot<config::Matters>(bytes.data()), out.table);
  return out;
}

TEST(CompileMatters, TheBuiltInDataCompilesToItsListedCounts) {
  MatterTable table;
  ASSERT_EQ(CompileMatters(MattersData(), table), "");
  EXPECT_EQ(table.elements.size(), 20u);
  EXPECT_EQ(table.properties.size(), 9u);
  EXPECT_EQ(table.matters.size(), 27u);
  EXPECT_EQ(table.overrides.size(), 4u);
  EXPECT_EQ(table.reactions.size(), 2u);
  for (const auto* names : {&table.element_symbols, &table.matter_names, &table.property_names}) {
    EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
  }
  EXPECT_EQ(NameIndex(table.element_symbols, "Pb"), 16);
  for (const MatterRecord& m : table.matters) EXPECT_EQ(m.operator_mask, 0u);
  const std::uint16_t gravity = NameIndex(table.property_names, "gravity_scale");
  ASSERT_NE(gravity, kNoIndex);
  EXPECT_EQ(table.properties[gravity].default_value, 1.0f);
  EXPECT_EQ(table.properties[gravity].op, 0);
  const MatterRecord& air = table.matters[NameIndex(table.matter_names, "air")];
  EXPECT_EQ(air.solid.density, 1000.0f);
  EXPECT_EQ(air.gas.density, 1.204f);
  const MatterRecord& co2 = table.matters[NameIndex(table.matter_names, "carbon_dioxide")];
  EXPECT_EQ(co2.melt_c, co2.boil_c);
  const MatterRecord& water = table.matters[NameIndex(table.matter_names, "water")];
  EXPECT_EQ(water.latent_boil, 2257000.0f);
  EXPECT_EQ(water.name_hash, NameHash("water"));
  const ReactionRecord& burn = table.reactions[NameIndex(table.reaction_names, "burn_lime")];
  EXPECT_EQ(burn.batch_grams, 1000u);
  EXPECT_EQ(burn.output_count, 2);
  EXPECT_EQ(burn.heat, -1780000.0f);
  EXPECT_EQ(burn.max_c, 10000.0f);
}

TEST(CompileMatters, RefusesTheFirstFaultAndLeavesTheTableAsItWas) {
  struct Case {
    const char* what;
    std::string json;
    std::string fault;
  };
  const auto water = [](const std::string& body) { return R"(, {name: "w2", )" + body + "}"; };
  const std::vector<Case> cases = {
      {"no symbol", R"({elements: [{symbol: ""}], matters: [{name: "a"}]})", "an element has no symbol"},
      {"element twice", R"({elements: [{symbol: "O"}, {symbol: "O"}], matters: [{name: "a"}]})",
       "element 'O' is listed twice"},
      {"no matters", R"({elements: [{symbol: "O"}]})", "no matters"},
      {"matter without a name", Data(R"(, {name: ""})"), "a matter has no name"},
      {"matter twice", Data(R"(, {name: "water", elements: [{element: "O", permille: 1000}]})"),
       "matter 'water': is listed twice"},
      {"no elements", Data(water("")), "matter 'w2': has no elements"},
      {"nine shares before any is looked at",
       Data(water(R"(elements: [{element: "X"}, {element: "X"}, {element: "X"}, {element: "X"}, {element: "X"},
                              {element: "X"}, {element: "X"}, {element: "X"}, {element: "X"}])")),
       "matter 'w2': has more than 8 elements"},
      {"unknown element", R"({matters: [{name: "a", elements: [{element: "O", permille: 1000}]}]})",
       "matter 'a': names unknown element 'O'"},
      {"fourth share repeats an element",
       Data(water(R"(elements: [{element: "C", permille: 100}, {element: "H", permille: 100},
                              {element: "O", permille: 700}, {element: "H", permille: 100}])")),
       "matter 'w2': names element 'H' twice"},
      {"share of 0", Data(water(R"(elements: [{element: "O", permille: 1000}, {element: "H"}])")),
       "matter 'w2': has an element share of 0"},
      {"999 permille", Data(water(R"(elements: [{element: "O", permille: 500}, {element: "H", permille: 499}])")),
       "matter 'w2': elements sum to 999 permille, not 1000"},
      {"melts above boiling",
       Data(water(R"(melt_c: 101, boil_c: 100, elements: [{element: "O", permille: 1000}])")),
       "matter 'w2': melts above its boiling point"},
      {"liquid density 0",
       Data(water(R"(liquid: {density: 0}, elements: [{element: "O", permille: 1000}])")),
       "matter 'w2': has a phase with no density or heat capacity"},
      {"gas heat capacity NaN",
       Data(water(R"(gas: {heat_capacity: nan}, elements: [{element: "O", permille: 1000}])")),
       "matter 'w2': has a phase with no density or heat capacity"},
      {"solid density NaN",
       Data(water(R"(solid: {density: nan}, elements: [{element: "O", permille: 1000}])")),
       "matter 'w2': has a phase with no density or heat capacity"},
      {"unknown property",
       Data(water(R"(elements: [{element: "O", permille: 1000}], properties: [{property: "heat"}])")),
       "matter 'w2': sets unknown property 'heat'"},
      {"override outside the range",
       Data(water(R"(elements: [{element: "O", permille: 1000}], properties: [{property: "glow", value: 6}])")),
       "matter 'w2': sets 'glow' to 6.000000, outside 0.000000 .. 5.000000"},
      {"override NaN",
       Data(water(R"(elements: [{element: "O", permille: 1000}], properties: [{property: "glow", value: nan}])")),
       "matter 'w2': sets 'glow' to nan, outside 0.000000 .. 5.000000"},
      {"property set twice",
       Data(water(R"(elements: [{element: "O", permille: 1000}],
                     properties: [{property: "glow", value: 1}, {property: "glow", value: 2}])")),
       "matter 'w2': sets 'glow' twice"},
      {"property without a name", Data("", "", R"({name: ""})"), "a property has no name"},
      {"property twice", Data("", "", R"({name: "p", unit: "1"}, {name: "p", unit: "1"})"),
       "property 'p' is listed twice"},
      {"property without a unit", Data("", "", R"({name: "p"})"), "property 'p' has no unit (\"1\" for none)"},
      {"default above max", Data("", "", R"({name: "p", unit: "1", max_value: 1, default_value: 2})"),
       "property 'p' has its default outside min_value .. max_value"},
      {"min above max", Data("", "", R"({name: "p", unit: "1", min_value: 2, max_value: 1, default_value: 1.5})"),
       "property 'p' has its default outside min_value .. max_value"},
      {"unknown mix rule", Data("", "", R"({name: "p", unit: "1", mix: 5})"), "property 'p' has an unknown mix rule"},
      {"drives with a capital", Data("", "", R"({name: "p", unit: "1", drives: "Force"})"),
       "property 'p' drives unknown operator 'Force'"},
      {"reaction without a name", Data("", R"({name: "", inputs: [{matter: "water", grams: 1}]})"),
       "reaction '': has no name"},
      {"reaction twice",
       Data("", R"({name: "r", inputs: [{matter: "water", grams: 1}], outputs: [{matter: "water", grams: 1}]},
                   {name: "r", inputs: [{matter: "water", grams: 1}], outputs: [{matter: "water", grams: 1}]})"),
       "reaction 'r': is listed twice"},
      {"no outputs", Data("", R"({name: "r", inputs: [{matter: "water", grams: 1}], outputs: []})"),
       "reaction 'r': has no inputs or no outputs"},
      {"five inputs before names",
       Data("", R"({name: "r", inputs: [{matter: "x"}, {matter: "x"}, {matter: "x"}, {matter: "x"}, {matter: "x"}],
                   outputs: [{matter: "water", grams: 1}]})"),
       "reaction 'r': has more than 4 inputs or outputs"},
      {"unknown matter", Data("", R"({name: "r", inputs: [{matter: "lava", grams: 1}]})"),
       "reaction 'r': names unknown matter 'lava'"},
      {"matter twice on one side",
       Data("", R"({name: "r", inputs: [{matter: "water", grams: 1}, {matter: "water", grams: 1}]})"),
       "reaction 'r': names 'water' twice on one side"},
      {"part of 0 g", Data("", R"({name: "r", inputs: [{matter: "water"}]})"), "reaction 'r': has a part of 0 g"},
      {"mass lost",
       Data("", R"({name: "r", inputs: [{matter: "water", grams: 1000}], outputs: [{matter: "water", grams: 999}]})"),
       "reaction 'r': inputs weigh 1000 g but outputs 999 g"},
      {"element made",
       Data(R"(, {name: "ox", elements: [{element: "O", permille: 500}, {element: "C", permille: 500}]},
                 {name: "ox2", elements: [{element: "O", permille: 505}, {element: "C", permille: 495}]})",
            R"({name: "r", inputs: [{matter: "ox2", grams: 500}], outputs: [{matter: "ox", grams: 500}]})"),
       "reaction 'r': makes 2.500000 g of C per 500 g"},
      {"element lost",
       Data(R"(, {name: "ox", elements: [{element: "O", permille: 500}, {element: "C", permille: 500}]},
                 {name: "ox2", elements: [{element: "O", permille: 503}, {element: "C", permille: 497}]})",
            R"({name: "r", inputs: [{matter: "ox", grams: 1000}], outputs: [{matter: "ox2", grams: 1000}]})"),
       "reaction 'r': loses 3.000000 g of C per 1000 g"},
      {"min above max c",
       Data("", R"({name: "r", inputs: [{matter: "water", grams: 1}], outputs: [{matter: "water", grams: 1}],
                   min_c: 10, max_c: 9})"),
       "reaction 'r': has min_c above max_c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> good = test::JsonBuffer(kSchema, Data(""));
    const std::vector<std::uint8_t> bad = test::JsonBuffer(kSchema, c.json);
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(bad.empty());
    MatterTable table;
    ASSERT_EQ(CompileMatters(::flatbuffers::GetRoot<config::Matters>(good.data()), table), "");
    const MatterTable before = table;
    EXPECT_EQ(CompileMatters(::flatbuffers::GetRoot<config::Matters>(bad.data()), table), c.fault);
    EXPECT_EQ(table.content_hash, before.content_hash);
    EXPECT_EQ(table.matter_names, before.matter_names);
    EXPECT_EQ(table.property_names, before.property_names);
    EXPECT_EQ(table.elements.size(), before.elements.size());
  }
}

TEST(CompileMatters, AcceptsWhatNoCheckCovers) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"single share of 1000", Data("")},
      {"melt equal to boil", Data(R"(, {name: "ice", melt_c: 5, boil_c: 5, elements: [{element: "H", permille: 1000}]})")},
      {"no liquid table", Data(R"(, {name: "x", gas: {density: 1}, elements: [{element: "O", permille: 1000}]})")},
      {"odd values", Data(R"(, {name: "x", latent_melt_kj_kg: -5, soil_ph: 20, grain_mm: -1,
                                elements: [{element: "O", permille: 1000}]})")},
      {"default at min and max", Data("", "", R"({name: "p", unit: "1", min_value: 1, max_value: 1, default_value: 1})")},
      {"empty properties, absent reactions", R"({elements: [{symbol: "O", molar_mass: 0}],
                                               matters: [{name: "o", elements: [{element: "O", permille: 1000}]}]})"},
      {"matter on both sides",
       Data("", R"({name: "r", inputs: [{matter: "water", grams: 1}], outputs: [{matter: "water", grams: 1}],
                   min_c: 3, max_c: 3})")},
      {"element difference at the tolerance",
       Data(R"(, {name: "ox", elements: [{element: "O", permille: 500}, {element: "C", permille: 500}]},
                 {name: "ox2", elements: [{element: "O", permille: 502}, {element: "C", permille: 498}]})",
            R"({name: "r", inputs: [{matter: "ox", grams: 1000}], outputs: [{matter: "ox2", grams: 1000}]})")},
  };
  for (const auto& [what, json] : cases) {
    const Compiled c = Compile(json);
    EXPECT_EQ(c.fault, "") << what;
  }
  const Compiled odd = Compile(cases[3].second);
  const MatterRecord& x = odd.table.matters.back();
  EXPECT_EQ(x.latent_melt, -5000.0f);
  EXPECT_EQ(x.soil_ph, 20.0f);
  EXPECT_EQ(x.grain_mm, -1.0f);
  const Compiled defaults = Compile(cases[2].second);
  const MatterRecord& no_liquid = defaults.table.matters.back();
  EXPECT_EQ(no_liquid.liquid.density, 1000.0f);
  EXPECT_EQ(no_liquid.liquid.heat_capacity, 1000.0f);
  EXPECT_EQ(no_liquid.liquid.viscosity_mpa_s, 1.0f);
  EXPECT_EQ(no_liquid.liquid.n_g, 1.5f);
  EXPECT_EQ(no_liquid.gas.density, 1.0f);
  EXPECT_EQ(no_liquid.gas.albedo_b, 0.5f);
}

TEST(CompileMatters, OverridesSortByPropertyAndSetOperatorBitsOnlyOffTheDefault) {
  const std::string props = R"({name: "a", unit: "1", max_value: 9}, {name: "b", unit: "1", drives: "emit", max_value: 9},
                               {name: "c", unit: "1", drives: "bond", max_value: 9, default_value: 2})";
  const Compiled c = Compile(Data(R"(, {name: "x", elements: [{element: "O", permille: 1000}],
                                        properties: [{property: "c", value: 2}, {property: "a", value: 1},
                                                     {property: "b", value: 3}]})",
                                  "", props));
  ASSERT_EQ(c.fault, "");
  ASSERT_EQ(c.table.overrides.size(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.table.overrides[i].matter, 2);
    EXPECT_EQ(c.table.overrides[i].property, i);
  }
  EXPECT_EQ(c.table.matters[2].operator_mask, 1u << 1);  // "c" equals its default
  EXPECT_EQ(c.table.properties[0].op, kNoOperator);
}

TEST(CompileMatters, TheContentHashFollowsTheRecords) {
  const std::string base = Data(R"(, {name: "x", solid: {roughness: 0.25}, elements: [{element: "O", permille: 1000}]})");
  std::string changed = base;
  changed.replace(changed.find("0.25"), 4, "0.26");
  const Compiled a = Compile(base);
  const Compiled b = Compile(base);
  const Compiled c = Compile(changed);
  ASSERT_EQ(a.fault, "");
  EXPECT_EQ(a.table.content_hash, b.table.content_hash);
  EXPECT_NE(a.table.content_hash, c.table.content_hash);
  EXPECT_EQ(a.table.content_hash, ContentHash(a.table));
}

TEST(NameHash, IsFnv1a) {
  // Published FNV-1a 64 test vectors.
  EXPECT_EQ(NameHash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(NameHash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(NameHash("foobar"), 0x85944171f73967e8ull);
}

}  // namespace
}  // namespace kemlin::matter
