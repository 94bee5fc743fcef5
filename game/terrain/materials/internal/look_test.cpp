#include "game/terrain/materials/api/look.h"

#include "game/terrain/materials/internal/material_look_embedded.h"

#include <flatbuffers/idl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kemlin::terrain::materials {
namespace {

// A small look: layers and biomes given as JSON list bodies, roles defaulting to layer "a".
struct Crafted {
  std::string layers = Layers(6);
  std::string biomes = R"({"name": "x", "cover": [{"layer": "a", "share": 1}]})";
  std::string roles = Roles("a");

  static std::string Layer(const std::string& name, const std::string& patterns = R"("drifts": {})") {
    return R"({"name": ")" + name + R"(", "matter": "sand")" + (patterns.empty() ? "" : ", " + patterns) + "}";
  }
  static std::string Layers(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + Layer(std::string(1, static_cast<char>('a' + i)));
    return out;
  }
  static std::string Roles(const std::string& all, const std::string& cliff = "") {
    std::string out;
    for (const char* role : {"lawn", "bare", "hollow", "ridge", "ridge_spared", "slope", "cliff", "meadow_map",
                             "macro_map", "soil"}) {
      const std::string name = std::string(role) == "cliff" && !cliff.empty() ? cliff : all;
      out += std::string(out.empty() ? "" : ", ") + "\"" + role + "\": \"" + name + "\"";
    }
    return out;
  }
  std::string Json() const {
    return R"({"layers": [)" + layers + R"(], "shading": {"biomes": [)" + biomes + R"(], "roles": {)" + roles +
           "}}}";
  }
};

class CompiledFrom {
 public:
  explicit CompiledFrom(const std::string& json) {
    const auto schema = material_look_data_schema();
    EXPECT_TRUE(parser_.Deserialize(reinterpret_cast<const std::uint8_t*>(schema.data()), schema.size()));
    EXPECT_TRUE(parser_.Parse(json.c_str())) << parser_.error_;
    CompileLook(look, parser_.builder_.GetBufferPointer());
  }
  CompiledLook look;

 private:
  ::flatbuffers::Parser parser_;
};

std::vector<float> Floats(const float (&v)[4]) { return {v[0], v[1], v[2], v[3]}; }

TEST(CompileLook, BuiltInDefaultGivesTheLayersRolesAndBlendSteps) {
  CompiledLook look;
  CompileLook(look, BuiltInMaterialLook());
  ASSERT_EQ(look.error, "");
  EXPECT_EQ(look.names, (std::vector<std::string>{"grass", "dirt", "rock", "sand", "snow", "gravel"}));
  EXPECT_EQ(look.matters, (std::vector<std::string>{"humus", "humus", "granite", "sand", "water", "granite"}));
  ASSERT_EQ(look.layers.size(), 6u);
  EXPECT_EQ(look.layers[2].kind, PatternKind::cracks);
  EXPECT_EQ(look.layers[2].seed, 31u);
  EXPECT_FLOAT_EQ(look.layers[2].cracks.crack_width, 0.12f);
  EXPECT_FLOAT_EQ(look.layers[2].blades.roughness, 0.0f);  // other pattern blocks stay zero
  EXPECT_FLOAT_EQ(look.layers[5].cobbles.gap.b, 0.06f);
  EXPECT_FLOAT_EQ(look.cavity_strength, 1.5f);
  EXPECT_FLOAT_EQ(look.cavity_min, 0.4f);
  const TerrainRoles& r = look.shading.roles;
  EXPECT_EQ((std::vector<std::uint32_t>{r.lawn, r.bare, r.hollow, r.ridge, r.ridge_spared, r.slope, r.cliff,
                                        r.meadow_map, r.macro_map, r.soil}),
            (std::vector<std::uint32_t>{0, 1, 5, 2, 3, 1, 2, 4, 1, 1}));
  EXPECT_EQ(r.biome_count, 6u);
  const std::vector<std::vector<float>> steps = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 1, 0},
                                                 {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}};
  const std::vector<std::vector<float>> marks = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0},
                                                 {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Floats(r.steps[i]), steps[i]) << i;
    EXPECT_EQ(Floats(r.marks[i]), marks[i]) << i;
  }
  const TerrainBiome& forest = look.shading.biomes[3];
  EXPECT_EQ(std::vector<float>(forest.cover, forest.cover + 8),
            (std::vector<float>{0.65f, 0.35f, 0, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(forest.tint[2], 0.65f);
  EXPECT_FLOAT_EQ(forest.jitter_cm, 800.0f);
  const TerrainBiome zero{};
  for (int i = 6; i < 8; ++i) EXPECT_EQ(std::memcmp(&look.shading.biomes[i], &zero, sizeof zero), 0) << i;
  EXPECT_FLOAT_EQ(look.shading.hollow_gain, 3.0f);
  EXPECT_FLOAT_EQ(look.shading.meadow_scale_m, 80.0f);
}

TEST(CompileLook, RefusesEachBrokenLookWithItsMessage) {
  const auto with = [](auto change) {
    Crafted c;
    change(c);
    return c.Json();
  };
  struct Case {
    const char* what;
    std::string json;
    std::string message;
  };
  const std::string prefix = "material_look.json: ";
  const std::string patterns = "needs exactly one pattern (blades, pebbles, cracks, ripples, drifts or cobbles), has ";
  const std::vector<Case> cases = {
      {"two patterns",
       with([](Crafted& c) { c.layers = Crafted::Layer("a", R"("blades": {}, "pebbles": {})") + ", " + Crafted::Layers(5); }),
       prefix + "layer 'a' " + patterns + "2"},
      {"no pattern", with([](Crafted& c) { c.layers = Crafted::Layer("a", "") + ", " + Crafted::Layers(5); }),
       prefix + "layer 'a' " + patterns + "0"},
      {"duplicate before pattern count",
       with([](Crafted& c) { c.layers = Crafted::Layers(2) + ", " + Crafted::Layer("a", ""); }),
       prefix + "two layers called 'a'"},
      {"five layers", with([](Crafted& c) { c.layers = Crafted::Layers(5); }),
       prefix + "5 layers, the shaders take 6"},
      {"nine biomes",
       with([](Crafted& c) {
         const std::string one = c.biomes;
         for (int i = 1; i < 9; ++i) c.biomes += ", " + one;
       }),
       prefix + "shading.biomes has 9, 1 to 8 wanted"},
      {"no biomes", with([](Crafted& c) { c.biomes = ""; }), prefix + "shading.biomes has 0, 1 to 8 wanted"},
      {"cover naming no layer",
       with([](Crafted& c) { c.biomes = R"({"name": "x", "cover": [{"layer": "mud", "share": 1}]})"; }),
       prefix + "shading biomes[].cover names no layer ('mud')"},
      {"role naming no layer", with([](Crafted& c) { c.roles = Crafted::Roles("b", "mud"); }),
       prefix + "shading roles.cliff names no layer ('mud')"},
  };
  for (const Case& c : cases) {
    const CompiledFrom compiled(c.json);
    EXPECT_EQ(compiled.look.error, c.message) << c.what;
    EXPECT_TRUE(compiled.look.layers.empty() && compiled.look.names.empty() && compiled.look.matters.empty())
        << c.what;
  }
}

TEST(CompileLook, RolesBeforeAFailingOneAreResolvedAndLaterOnesAreNot) {
  Crafted c;
  c.roles = Crafted::Roles("b", "mud");
  const CompiledFrom compiled(c.Json());
  const TerrainRoles& r = compiled.look.shading.roles;
  EXPECT_EQ((std::vector<std::uint32_t>{r.lawn, r.bare, r.hollow, r.ridge, r.ridge_spared, r.slope}),
            (std::vector<std::uint32_t>(6, 1)));
  EXPECT_EQ((std::vector<std::uint32_t>{r.meadow_map, r.macro_map, r.soil}), (std::vector<std::uint32_t>(3, 0)));
}

TEST(CompileLook, MissingTintIsBlackAndARepeatedCoverKeepsTheLastShare) {
  Crafted c;
  c.biomes = R"({"name": "x", "cover": [{"layer": "c", "share": 0.25}, {"layer": "c", "share": 0.75}]},
                {"name": "y", "tint": {"r": 1, "g": 2, "b": 3}, "cover": []})";
  const CompiledFrom compiled(c.Json());
  ASSERT_EQ(compiled.look.error, "");
  const TerrainBiome& x = compiled.look.shading.biomes[0];
  EXPECT_EQ(std::vector<float>(x.tint, x.tint + 3), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(std::vector<float>(x.cover, x.cover + 8), (std::vector<float>{0, 0, 0.75f, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(compiled.look.shading.biomes[1].tint[1], 2.0f);
  EXPECT_EQ(compiled.look.shading.roles.biome_count, 2u);
}

}  // namespace
}  // namespace kemlin::terrain::materials
