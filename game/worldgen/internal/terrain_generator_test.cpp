#include "game/worldgen/api/terrain_generator.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>

#include "game/worldgen/internal/testing/definition_builder.h"
#include "game/worldgen/internal/worldgen_generated.h"
#include "libs/knoise/api/knoise.h"

namespace kemlin::worldgen {
namespace {

using testing::BandSpec;
using testing::BuildDefinition;
using testing::DefinitionSpec;

std::optional<TerrainGenerator> Make(const std::vector<std::uint8_t>& bytes, std::uint8_t simd = 0) {
  return MakeTerrainGenerator(bytes.data(), bytes.size(), simd);
}

std::optional<TerrainGenerator> MakeBuiltin() {
  const auto def = BuiltinWorldgenDefinition();
  return MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
}

TEST(TerrainGenerator, BuiltinDefinitionGivesItsParamsAndBands) {
  const auto generator = MakeBuiltin();
  ASSERT_TRUE(generator);
  for (std::uint64_t seed : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull, 123456789ull}) {
    const TerrainParams params = generator->Params({seed, 3});
    EXPECT_EQ(params.base_height_cm, 1800);
    EXPECT_EQ(params.height_scale_cm, 900);
    EXPECT_EQ(params.floor_cm, -1900);
  }
  EXPECT_EQ(generator->BandMaxHeights(), (std::vector<std::int32_t>{-200, 300, 4000, 9000, 15000, 2147483647}));
  EXPECT_EQ(generator->GeneratorVersion(), 3);
  EXPECT_EQ(BuiltinWorldgenDefinition().size(), 396u);
}

TEST(TerrainGenerator, HeightRangeBoundsTheReliefWithAMetreOfMargin) {
  const auto generator = MakeBuiltin();
  ASSERT_TRUE(generator);
  const auto builtin = TerrainParams::HeightRange(generator->Params({7, 3}));
  EXPECT_EQ(builtin.min, -20.0f);
  EXPECT_EQ(builtin.max, 35.875f);
  struct Case {
    TerrainParams params;
    float min, max;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, -1.0f, 1.0f},             // the margin alone
      {{0, 1000, -400, 500}, 1.5f, 18.5f},     // a negative scale counts by its size
      {{0, 0, 100, -5000}, -51.0f, 2.875f},    // a floor below the relief
      {{0, 100000, 0, 0}, -1.0f, 1001.0f},     // a floor above the base still sets the low end
  };
  for (const Case& c : cases) {
    const auto range = TerrainParams::HeightRange(c.params);
    EXPECT_FLOAT_EQ(range.min, c.min) << c.params.base_height_cm;
    EXPECT_FLOAT_EQ(range.max, c.max) << c.params.base_height_cm;
  }
}

TEST(TerrainGenerator, BuiltinErosionSettingsAreTheIslandsAndTheRestDefaults) {
  const auto generator = MakeBuiltin();
  ASSERT_TRUE(generator);
  const ErosionSettings& e = *generator->Root().erosion();
  EXPECT_EQ(e.erosion_passes(), 20);
  EXPECT_EQ(e.erodibility(), 0.008f);
  EXPECT_EQ(e.river_area_m2(), 200000.0f);
  EXPECT_EQ(e.lake_depth_cm(), 100);
  EXPECT_STREQ(e.sea_matter()->c_str(), "water");
  EXPECT_STREQ(e.lake_matter()->c_str(), "water");
  EXPECT_STREQ(e.river_matter()->c_str(), "water");
  EXPECT_EQ(e.coast_inner_m(), 2400);
  EXPECT_EQ(e.coast_outer_m(), 3400);
  EXPECT_EQ(e.coast_wobble_m(), 400);
  EXPECT_EQ(e.ocean_floor_cm(), -1600);
  EXPECT_EQ(e.sea_level_cm(), 0);
  EXPECT_EQ(e.diffusion(), 0.05f);
  EXPECT_EQ(e.river_depth_factor(), 2.0f);
  EXPECT_EQ(e.river_depth_max_cm(), 250);
  EXPECT_EQ(e.river_depth_min_cm(), 50);
  EXPECT_EQ(e.river_drop_cm(), 5);
  EXPECT_EQ(e.basin_volume_m3(), 5.0f);
  EXPECT_EQ(e.basin_depth_cm(), 2);
  // An absent erodibility is the float 0.0008.
  DefinitionSpec spec;
  const auto plain = Make(BuildDefinition(spec));
  ASSERT_TRUE(plain);
  EXPECT_EQ(static_cast<double>(plain->Root().erosion()->erodibility()), 0.0007999999797903001);
  EXPECT_STREQ(generator->Root().height_noise()->c_str(), "FAkQ@B+kMIAw@BkNAAQ@BJBg@AEhEDAMAAPBBDA==");
}

TEST(TerrainGenerator, NoiseSeedHashesTheVersionWithTheWorldSeed) {
  const auto generator = MakeBuiltin();
  ASSERT_TRUE(generator);
  const std::uint8_t version_le[4] = {3, 0, 0, 0};
  for (std::uint64_t seed : {0ull, 42ull, 0x8000000000000000ull}) {
    const auto want = static_cast<std::int32_t>(static_cast<std::uint32_t>(XXH3_64bits_withSeed(version_le, 4, seed)));
    EXPECT_EQ(generator->Params({seed, 3}).noise_seed, want);
    // The world's own recorded version plays no part.
    EXPECT_EQ(generator->Params({seed, 9}), generator->Params({seed, 3}));
  }
  EXPECT_NE(generator->Params({1, 3}).noise_seed, generator->Params({2, 3}).noise_seed);

  DefinitionSpec unversioned;
  unversioned.generator_version.reset();
  const auto v0 = Make(BuildDefinition(unversioned));
  ASSERT_TRUE(v0);
  const std::uint8_t zero[4] = {};
  EXPECT_EQ(v0->Params({77, 0}).noise_seed,
            static_cast<std::int32_t>(static_cast<std::uint32_t>(XXH3_64bits_withSeed(zero, 4, 77))));
  EXPECT_TRUE(v0->AcceptsWorld({77, 0}));
  EXPECT_FALSE(v0->AcceptsWorld({77, 3}));
}

TEST(TerrainGenerator, VersionCheckRefusesOtherWorlds) {
  const auto generator = MakeBuiltin();
  ASSERT_TRUE(generator);
  EXPECT_TRUE(generator->AcceptsWorld({5, 3}));
  EXPECT_FALSE(generator->AcceptsWorld({5, 2}));
  EXPECT_FALSE(generator->AcceptsWorld({5, 4}));
}

TEST(TerrainGenerator, IdentityFollowsTheBytes) {
  const auto def = BuiltinWorldgenDefinition();
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(def.data()),
                                  reinterpret_cast<const std::uint8_t*>(def.data()) + def.size());
  const auto a = Make(bytes);
  const auto b = Make(bytes);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Identity(), b->Identity());
  EXPECT_EQ(a->Identity(), XXH3_64bits(bytes.data(), bytes.size()));
  // The generator keeps its own copy: changing the caller's bytes changes nothing.
  const std::uint64_t before = a->Identity();
  const auto base = a->Params({9, 3});
  std::vector<std::uint8_t> changed = bytes;
  bytes.assign(bytes.size(), 0);
  EXPECT_EQ(a->Params({9, 3}), base);
  EXPECT_EQ(a->Identity(), before);
  // Bump one value in place (the base height), which still verifies: another identity.
  const std::int32_t base_height = 1800;
  std::uint8_t needle[4];
  std::memcpy(needle, &base_height, 4);
  auto at = std::search(changed.begin(), changed.end(), needle, needle + 4);
  ASSERT_NE(at, changed.end());
  *at ^= 1;
  const auto c = Make(changed);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Params({9, 3}).base_height_cm, 1801);
  EXPECT_NE(c->Identity(), before);
}

TEST(TerrainGenerator, BandOfTakesTheFirstBandHoldingTheHeightElseTheLast) {
  const auto generator = MakeBuiltin();
  ASSERT_TRUE(generator);
  const std::pair<std::int32_t, int> cases[] = {{-1900, 0}, {-200, 0}, {-199, 1}, {300, 1},  {301, 2},
                                                {9000, 3},  {15000, 4}, {15001, 5}, {INT32_MAX, 5}};
  for (const auto& [height, band] : cases) EXPECT_EQ(generator->BandOf(height), band) << height;

  DefinitionSpec single;
  single.bands = std::vector<BandSpec>{{"only", -5000}};
  const auto one = Make(BuildDefinition(single));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->BandOf(-9000), 0);
  EXPECT_EQ(one->BandOf(9000), 0);
}

TEST(TerrainGenerator, RefusalTable) {
  auto bands_of = [](int count) {
    std::vector<BandSpec> bands;
    for (int i = 0; i < count; ++i) bands.push_back({"b", i});
    return bands;
  };
  struct Case {
    const char* what;
    DefinitionSpec spec;
    bool accepted;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, bool accepted, auto edit) {
    DefinitionSpec spec;
    edit(spec);
    cases.push_back({what, spec, accepted});
  };
  add("the default test definition", true, [](DefinitionSpec&) {});
  add("256 bands", true, [&](DefinitionSpec& s) { s.bands = bands_of(256); });
  add("257 bands", false, [&](DefinitionSpec& s) { s.bands = bands_of(257); });
  add("0 bands", false, [&](DefinitionSpec& s) { s.bands = bands_of(0); });
  add("equal neighbouring bands", true, [](DefinitionSpec& s) { s.bands = std::vector<BandSpec>{{"a", 5}, {"b", 5}}; });
  add("a band below its predecessor", false,
      [](DefinitionSpec& s) { s.bands = std::vector<BandSpec>{{"a", 5}, {"b", 6}, {"c", 4}}; });
  add("an absent height counting as 0 below its predecessor", false,
      [](DefinitionSpec& s) { s.bands = std::vector<BandSpec>{{"a", 1}, {"b", std::nullopt}}; });
  add("an absent height counting as 0 after a negative one", true,
      [](DefinitionSpec& s) { s.bands = std::vector<BandSpec>{{"a", -1}, {"b", std::nullopt}}; });
  add("another file identifier", false, [](DefinitionSpec& s) { s.identifier = "KMWH"; });
  add("no height_noise", false, [](DefinitionSpec& s) { s.height_noise.reset(); });
  add("no bands", false, [](DefinitionSpec& s) { s.bands.reset(); });
  add("no erosion", false, [](DefinitionSpec& s) { s.erosion.reset(); });
  add("a band without a name", false,
      [](DefinitionSpec& s) { s.bands = std::vector<BandSpec>{{"a", 1}, {std::nullopt, 2}}; });
  add("no sea_matter", false, [](DefinitionSpec& s) { s.erosion->sea_matter.reset(); });
  add("no lake_matter", false, [](DefinitionSpec& s) { s.erosion->lake_matter.reset(); });
  add("no river_matter", false, [](DefinitionSpec& s) { s.erosion->river_matter.reset(); });
  add("no generator_version", true, [](DefinitionSpec& s) { s.generator_version.reset(); });
  add("a noise tree that is not base 64", false, [](DefinitionSpec& s) { s.height_noise = "not a tree"; });
  add("a noise tree with another root node", false, [](DefinitionSpec& s) { s.height_noise = "BgAAAEhEDA=="; });
  add("a noise tree with bytes left over", false,
      [](DefinitionSpec& s) { s.height_noise = "FAkQ@B+kMIAw@BkNAAQ@BJBg@AEhEDAMAAPBBDAA="; });
  for (const Case& c : cases) {
    EXPECT_EQ(Make(BuildDefinition(c.spec)).has_value(), c.accepted) << c.what;
  }

  const std::vector<std::uint8_t> good = BuildDefinition(DefinitionSpec{});
  EXPECT_FALSE(MakeTerrainGenerator(good.data(), 0, 0)) << "size 0";
  EXPECT_FALSE(MakeTerrainGenerator(good.data(), 11, 0)) << "shorter than a header";
  EXPECT_FALSE(MakeTerrainGenerator(good.data(), good.size() / 2, 0)) << "cut in half";
  std::vector<std::uint8_t> garbage(64, 0xAB);
  std::memcpy(garbage.data() + 4, "KMWG", 4);
  EXPECT_FALSE(Make(garbage)) << "identifier without a valid table";
}

TEST(TerrainGenerator, SimdLevelsMapToCapsAndAllGiveTheSameNoise) {
  const std::pair<int, std::uint32_t> caps[] = {{0, 0xFFFFFFFFu}, {1, 14},       {2, 126},        {3, 1022},
                                                {4, 16382},       {5, 0x1C000u}, {6, 0xFFFFFFFFu}, {255, 0xFFFFFFFFu}};
  for (const auto& [level, cap] : caps) EXPECT_EQ(SimdFeatureCap(static_cast<std::uint8_t>(level)), cap) << level;
  const auto def = BuiltinWorldgenDefinition();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(def.data());
  const auto reference = MakeTerrainGenerator(bytes, def.size(), 0);
  ASSERT_TRUE(reference);
  for (std::uint8_t level = 1; level <= 5; ++level) {
    const auto generator = MakeTerrainGenerator(bytes, def.size(), level);
    ASSERT_TRUE(generator);
    EXPECT_EQ(generator->Identity(), reference->Identity());
    EXPECT_EQ(generator->Noise().GenSingle2D(-1000.5f, 2000.25f, 17), reference->Noise().GenSingle2D(-1000.5f, 2000.25f, 17));
  }
}

}  // namespace
}  // namespace kemlin::worldgen
