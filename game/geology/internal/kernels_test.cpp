#include "game/geology/api/geology_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "game/geology/api/geology_body.h"
#include "game/geology/api/simplex_noise3.h"

namespace kemlin::geology {
namespace {

struct NoiseRow {
  std::int32_t seed;
  std::uint32_t x, y, z, value;
};
const NoiseRow kNoiseReference[] = {
#include "game/geology/internal/testdata/simplex3_reference.inc"
};

TEST(SimplexNoise3, MatchesTheIndependentReferenceBitForBit) {
  for (const NoiseRow& row : kNoiseReference) {
    const float v = shader::SimplexNoise3(row.seed, std::bit_cast<float>(row.x), std::bit_cast<float>(row.y),
                                          std::bit_cast<float>(row.z));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), row.value)
        << row.seed << " " << std::bit_cast<float>(row.x) << " " << std::bit_cast<float>(row.y) << " "
        << std::bit_cast<float>(row.z);
  }
}

TEST(SimplexNoise3, SpansAboutMinusOneToOneAndDependsOnTheSeed) {
  float lo = 0, hi = 0;
  int differ = 0;
  for (int i = 0; i < 20000; ++i) {
    const float x = static_cast<float>(i % 97) * 0.173f, y = static_cast<float>(i / 97) * 0.231f, z = x * 0.5f - y;
    const float v = shader::SimplexNoise3(12345, x, y, z);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    differ += v != shader::SimplexNoise3(12346, x, y, z);
  }
  EXPECT_GT(hi, 0.6f);
  EXPECT_LT(lo, -0.6f);
  EXPECT_LE(hi, 1.1f);
  EXPECT_GE(lo, -1.1f);
  EXPECT_GT(differ, 19000);
  // A lattice beyond 32 bits is no undefined conversion (the sanitizer build checks).
  EXPECT_TRUE(std::isfinite(shader::SimplexNoise3(1, 3e9f, -3e9f, 7.0f)));
  EXPECT_TRUE(std::isnan(shader::SimplexNoise3(1, NAN, 0.0f, 0.0f)));
  EXPECT_EQ(shader::SignedNoise2(1.0f, 3, 6e8f, 0.0f), 0.0f);
}

// Rules built by hand: rows 0 air, 1 water, 2 humus, 3 ore, 4 rock, 5 dirt, 6 gravel,
// 7 metal; strata whose tops lie at 60 - 10 = 50, 50 - 20 = 30 and 0 with flat structure.
GeologyTable FlatRules() {
  GeologyTable t;
  for (const char* name : {"air", "water", "humus", "ore", "rock", "dirt", "gravel", "metal"}) {
    t.row_names.push_back(name);
    t.rows.push_back(GeoRow{7, 0.3f, 0, 0.5f, 0});
  }
  t.rows[2] = GeoRow{5.5f, 0.9f, 0.0f, 0.4f, 0.0f};
  t.rows[5] = GeoRow{6.0f, 0.1f, 0.2f, 0.6f, 0.0f};
  t.rows[3].metal = 1.0f;
  t.rows[7].metal = 0.5f;
  t.strata = {StratumRecord{4, 5, 10, 0, 0.18f}, StratumRecord{6, 5, 20, 0, 0.1f}, StratumRecord{4, 6, 30, 0, 0.02f},
              StratumRecord{6, 6, 0, 0, 0.01f}};
  t.datum_m = 60;
  t.fold_scale_m = 1000;
  t.lens_scale_m = 400;
  t.table_depth_m = 2;
  t.table_depth_per_m = 0.06f;
  t.pore_wet_row = 1;
  t.pore_dry_row = 0;
  t.humus_row = 2;
  t.soil_depth_m = 1.2f;
  t.soil_slope_loss = 0.9f;
  t.humus_top = 0.25f;
  return t;
}

// A vein that matches everywhere within its depths.
VeinRecord Vein(std::uint16_t ore, float grade, float band_lo = -2, float band_hi = 2) {
  VeinRecord v;
  v.ore_row = ore;
  v.inv_scale = 1.0f / 40.0f;
  v.band_lo = band_lo;
  v.band_hi = band_hi;
  v.depth_min_m = 0;
  v.depth_max_m = 1000;
  v.grade = grade;
  return v;
}

const GeologySeeds kSeeds = DeriveGeologySeeds(42);

GeoMix Compose(const GeologyTable& t, const GeoPoint& p) {
  PackedSample s;
  SampleMatter(t, kSeeds, std::span(&p, 1), std::span(&s, 1));
  GeoMix mix{};
  mix.count = s.count;
  for (int i = 0; i < 4; ++i) {
    mix.rows[i] = s.pairs[i].row;
    mix.shares[i] = s.pairs[i].share;
  }
  return mix;
}

struct Pairs {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  friend bool operator==(const Pairs&, const Pairs&) = default;
};
Pairs PairsOf(const GeoMix& mix) {
  Pairs out;
  for (std::uint32_t i = 0; i < mix.count; ++i) out.pairs.emplace_back(mix.rows[i], mix.shares[i]);
  for (std::uint32_t i = mix.count; i < 4; ++i) {
    EXPECT_EQ(mix.rows[i], 0xFFFFu);
    EXPECT_EQ(mix.shares[i], 0u);
  }
  return out;
}
void PrintTo(const Pairs& p, std::ostream* os) {
  for (const auto& [row, share] : p.pairs) *os << "(" << row << ", " << share << ")";
}

TEST(StratumAt, FlatBedsStackFromTheDatumDown) {
  const GeologyTable t = FlatRules();
  const GeoRules r = [&] {
    GeoRules h{};
    h.strataCount = 4;
    h.datumM = 60;
    h.foldScaleM = 1000;
    h.lensScaleM = 400;
    return h;
  }();
  shader::GeoStratum strata[4];
  for (int i = 0; i < 4; ++i) {
    strata[i] = {t.strata[i].rock_row, t.strata[i].weathered_row, t.strata[i].thickness_m, 0, 0};
  }
  const shader::GeoTables tables{strata, nullptr, nullptr, 0};
  const struct {
    float y;
    int stratum;
  } cases[] = {{500, 0}, {50, 0}, {49.99f, 1}, {30, 1}, {29.5f, 2}, {0, 2}, {-0.01f, 3}, {-5000, 3}};
  for (const auto& c : cases) EXPECT_EQ(shader::StratumAt(tables, r, 123, c.y, -77), c.stratum) << c.y;

  // The tilt raises the beds eastwards: at x = 1000 with dip 0.01 a point 10 m lower is
  // in the same bed.
  GeoRules dipped = r;
  dipped.dipX = 0.01f;
  EXPECT_EQ(shader::StratumAt(tables, dipped, 1000, 40, 0), 0);
  EXPECT_EQ(shader::StratumAt(tables, dipped, 1000, 39.5f, 0), 1);

  // One stratum is always stratum 0.
  GeoRules one = r;
  one.strataCount = 1;
  for (const auto& c : cases) EXPECT_EQ(shader::StratumAt(tables, one, 5, c.y, 9), 0);

  // Folds move the boundaries, so points near one fall either way across a wide area.
  GeoRules folded = r;
  folded.foldAmpM = 40;
  int above = 0;
  for (int i = 0; i < 400; ++i) above += shader::StratumAt(tables, folded, i * 37.0f, 50, i * -13.0f) == 0;
  EXPECT_GT(above, 40);
  EXPECT_LT(above, 360);
}

TEST(GeologySample, TheEdgesOfTheComposition) {
  const GeologyTable flat = FlatRules();
  GeologyTable ore = flat;
  ore.veins = {Vein(3, 0.25f)};
  GeologyTable wet_ore = flat;
  wet_ore.veins = {Vein(1, 0.25f)};  // the ore is the pore filler below the table
  GeologyTable no_humus = flat;
  no_humus.humus_row = kNoRow;
  GeologyTable no_strata = flat;
  no_strata.strata.clear();
  GeologyTable halo = flat;
  halo.veins = {Vein(3, 0.25f)};
  halo.veins[0].halo_widen = 0;
  halo.veins[0].halo_share = 0.003f;
  GeologyTable halo_humus = halo;  // a halo of the humus itself merges with it
  halo_humus.veins[0].ore_row = 2;
  GeologyTable main_ore = flat;  // ore of the bed's own rock adds to the rock
  main_ore.veins = {Vein(4, 0.25f)};
  GeologyTable full = flat;  // whole ore in whole pores of the same row: one whole, not a wrap
  full.veins = {Vein(1, 1.0f)};
  full.strata[0].porosity = 1.0f;

  // Ground 60 m, flat, in the first bed: soil 1.2 m deep; the table lies 60 × 0.06 + 2 =
  // 5.6 m down.
  const struct {
    const char* what;
    const GeologyTable* rules;
    GeoPoint point;
    Pairs expected;
  } cases[] = {
      {"above the ground", &flat, {0, 60.001f, 0, 60, 0}, {}},
      {"no strata", &no_strata, {0, 55, 0, 60, 0}, {}},
      {"surface: dirt and humus", &flat, {0, 60, 0, 60, 0}, {{{5, 24576}, {2, 8192}}}},
      {"soil halfway", &flat, {0, 59.4f, 0, 60, 0}, {{{5, 28672}, {2, 4096}}}},
      {"soil base: no humus", &flat, {0, 58.80001f, 0, 60, 0}, {{{5, 32768}}}},
      {"soil without humus", &no_humus, {0, 60, 0, 60, 0}, {{{5, 32768}}}},
      {"rock above the table", &flat, {0, 58, 0, 60, 0}, {{{4, 26870}, {0, 5898}}}},
      {"rock below the table", &flat, {0, 52, 0, 60, 0}, {{{4, 26870}, {1, 5898}}}},
      {"second bed", &flat, {0, 45, 0, 48, 0}, {{{6, 29491}, {0, 3277}}}},
      {"basement", &flat, {0, -100, 0, 48, 0}, {{{6, 32440}, {1, 328}}}},
      {"rock, ore and pores", &ore, {0, 58, 0, 60, 0}, {{{4, 18678}, {3, 8192}, {0, 5898}}}},
      {"ore equal to the filler", &wet_ore, {0, 52, 0, 60, 0}, {{{4, 18678}, {1, 14090}}}},
      {"ore of the rock itself", &main_ore, {0, 58, 0, 60, 0}, {{{4, 26870}, {0, 5898}}}},
      {"whole ore in whole pores", &full, {0, 52, 0, 60, 0}, {{{4, 0}, {1, 32768}}}},
      {"halo in the soil", &halo, {0, 60, 0, 60, 0}, {{{5, 24478}, {2, 8192}, {3, 98}}}},
      {"halo of the humus", &halo_humus, {0, 60, 0, 60, 0}, {{{5, 24478}, {2, 8290}}}},
      {"steep: rock at the surface", &flat, {0, 60, 0, 60, 1.0f / 0.9f}, {{{4, 26870}, {0, 5898}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(PairsOf(Compose(*c.rules, c.point)), c.expected) << c.what;

  // At slope 1 the soil is 0.12 m deep.
  EXPECT_EQ(Compose(flat, GeoPoint{0, 59.89f, 0, 60, 1}).rows[0], 5u);
  EXPECT_EQ(Compose(flat, GeoPoint{0, 59.87f, 0, 60, 1}).rows[0], 4u);
}

TEST(GeologySample, TheFirstVeinThatPassesEndsTheSearch) {
  GeologyTable t = FlatRules();
  const GeoPoint rock{3, 52, -4, 60, 0};  // below the table
  // Fails the noise test: the next vein is tried.
  t.veins = {Vein(7, 0.5f, 5, 6), Vein(3, 0.25f)};
  EXPECT_EQ(PairsOf(Compose(t, rock)), (Pairs{{{4, 18678}, {3, 8192}, {1, 5898}}}));
  // Outside its depths or hosts: skipped too.
  t.veins = {Vein(7, 0.5f), Vein(3, 0.25f)};
  t.veins[0].depth_max_m = 4;
  EXPECT_EQ(PairsOf(Compose(t, rock)), (Pairs{{{4, 18678}, {3, 8192}, {1, 5898}}}));
  t.veins[0].depth_max_m = 1000;
  t.veins[0].host_mask = 0x2;
  EXPECT_EQ(PairsOf(Compose(t, rock)), (Pairs{{{4, 18678}, {3, 8192}, {1, 5898}}}));
  // Passes without a row or with a grade that rounds to nothing: no ore, no further vein.
  t.veins = {Vein(kNoRow, 0.5f), Vein(3, 0.25f)};
  EXPECT_EQ(PairsOf(Compose(t, rock)), (Pairs{{{4, 26870}, {1, 5898}}}));
  t.veins = {Vein(7, 0.00001f), Vein(3, 0.25f)};
  EXPECT_EQ(PairsOf(Compose(t, rock)), (Pairs{{{4, 26870}, {1, 5898}}}));
}

TEST(SampleMatter, BatchesOf64AndTheCallersBytes) {
  GeologyTable t = FlatRules();
  t.veins = {Vein(3, 0.05f, -0.2f, 0.2f)};
  std::vector<GeoPoint> points;
  for (int i = 0; i < 65; ++i) points.push_back(GeoPoint{i * 3.5f, 10.0f - i * 0.7f, i * -2.0f, 10, 0.1f});
  std::vector<PackedSample> results(70);
  std::memset(results.data(), 0xAB, results.size() * sizeof(PackedSample));
  SampleMatter(t, kSeeds, std::span(points).first(65), results);

  // Each record is the body's composition of its own point.
  for (int i = 0; i < 65; ++i) {
    const GeoMix one = Compose(t, points[i]);
    EXPECT_EQ(results[i].count, one.count) << i;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(results[i].pairs[k].row, one.rows[k]) << i;
      EXPECT_EQ(results[i].pairs[k].share, one.shares[k]) << i;
    }
    EXPECT_EQ(results[i].reserved, 0xAB) << i;  // never written
  }
  for (int i = 65; i < 70; ++i) EXPECT_EQ(results[i].count, 0xAB) << i;
  int ore = 0;
  for (int i = 0; i < 65; ++i) ore += results[i].count == 3;
  EXPECT_GT(ore, 0);

  // Rules without strata: empty records.
  SampleMatter(GeologyTable{}, kSeeds, points, results);
  for (int i = 0; i < 65; ++i) {
    EXPECT_EQ(results[i].count, 0);
    for (const PackedSample::Pair& pair : results[i].pairs) {
      EXPECT_EQ(pair.row, kNoRow);
      EXPECT_EQ(pair.share, 0);
    }
  }
  EXPECT_EQ(results[65].count, 0xAB);
}

TEST(SampleMatter, PacksTheLimitsAndTrapsBeyondThem) {
  GeologyTable t = FlatRules();
  t.strata.assign(32, StratumRecord{4, 5, 3, 0.2f, 0.1f});
  t.veins.assign(32, Vein(3, 0.01f, 0.9f, 1.0f));
  const GeoPoint p{1, -20, 2, 10, 0};
  PackedSample s;
  SampleMatter(t, kSeeds, std::span(&p, 1), std::span(&s, 1));
  EXPECT_GE(s.count, 1);
  t.veins.clear();
  SampleMatter(t, kSeeds, std::span(&p, 1), std::span(&s, 1));
  EXPECT_EQ(s.count, 2);

  GeologyTable strata = t;
  strata.strata.resize(33);
  EXPECT_DEATH(SampleMatter(strata, kSeeds, std::span(&p, 1), std::span(&s, 1)), "");
  GeologyTable veins = FlatRules();
  veins.veins.assign(33, Vein(3, 0.01f));
  EXPECT_DEATH(SampleMatter(veins, kSeeds, std::span(&p, 1), std::span(&s, 1)), "");
}

TEST(SampleMatter, SixteenThreadsGiveTheSameRecords) {
  const GeologyTable& rules = BuiltInRules();
  std::vector<GeoPoint> points;
  for (int i = 0; i < 4096; ++i) {
    const float x = static_cast<float>((i * 7919) % 3000) - 1500.0f, z = static_cast<float>((i * 104729) % 3000) - 1500.0f;
    points.push_back(GeoPoint{x, 40.0f - static_cast<float>(i % 200), z, 40.0f, static_cast<float>(i % 5) * 0.2f});
  }
  std::vector<PackedSample> expected(points.size());
  SampleMatter(rules, kSeeds, points, expected);
  std::vector<std::vector<PackedSample>> got(16, std::vector<PackedSample>(points.size()));
  std::vector<std::thread> threads;
  for (auto& out : got) {
    threads.emplace_back([&] {
      for (std::size_t i = 0; i < points.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, points.size() - i);
        SampleMatter(rules, kSeeds, std::span(points).subspan(i, n), std::span(out).subspan(i, n));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& out : got) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      ASSERT_EQ(out[i].count, expected[i].count) << i;
      ASSERT_EQ(std::memcmp(out[i].pairs, expected[i].pairs, sizeof(out[i].pairs)), 0) << i;
    }
  }
}

// The exported entry points over packed tables, as another program would call them.
struct Dispatch {
  GeoConstants constants{};
  std::vector<GeoStratum> strata;
  std::vector<GeoVein> veins;
  std::vector<shader::GeoRow> rows;
  std::vector<GeoPoint> points;

  explicit Dispatch(const GeologyTable& t, std::size_t n) {
    for (const StratumRecord& s : t.strata) strata.push_back({s.rock_row, s.weathered_row, s.thickness_m, s.thickness_var, s.porosity});
    for (const VeinRecord& v : t.veins) {
      veins.push_back({v.ore_row, v.host_mask, v.inv_scale, v.band_lo, v.band_hi, v.depth_min_m, v.depth_max_m, v.grade,
                       v.halo_widen, v.halo_share});
    }
    rows = t.rows;
    constants.rules = GeoRules{kSeeds.foldSeed, kSeeds.lensSeed, kSeeds.veinSeed, static_cast<std::uint32_t>(t.strata.size()),
                               static_cast<std::uint32_t>(t.veins.size()), t.datum_m, t.dip_x, t.dip_z, t.fold_scale_m,
                               t.fold_amp_m, t.lens_scale_m, t.table_depth_m, t.table_depth_per_m, t.pore_wet_row,
                               t.pore_dry_row, t.humus_row, t.soil_depth_m, t.soil_slope_loss, t.humus_top, 0};
    constants.pointCount = static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
      points.push_back(GeoPoint{static_cast<float>(i) * 9.0f - 300, 38.0f - static_cast<float>(i % 50), 17.0f * static_cast<float>(i % 13), 40, 0.3f});
    }
  }
  GeoKernelParams Params(void* results, std::size_t count) const {
    return GeoKernelParams{&constants, strata.data(), strata.size(), veins.data(), veins.size(), rows.data(),
                           rows.size(), points.data(), points.size(), results, count};
  }
};

TEST(GeologyKernels, TheEntryPointsAgreeWithTheDispatchers) {
  const GeologyTable& rules = BuiltInRules();
  Dispatch d(rules, 130);
  std::vector<GeoMix> mixes(192);
  std::memset(mixes.data(), 0xCD, mixes.size() * sizeof(GeoMix));
  const GeoKernelParams params = d.Params(mixes.data(), mixes.size());
  const GeoGroupRange range{{0, 0, 0}, {3, 1, 1}};
  geology_sample(&range, &params);
  std::vector<PackedSample> packed(130);
  SampleMatter(rules, kSeeds, d.points, packed);
  for (std::size_t i = 0; i < 130; ++i) {
    ASSERT_EQ(mixes[i].count, packed[i].count) << i;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(mixes[i].rows[k], packed[i].pairs[k].row) << i;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(mixes[i].shares[k], packed[i].pairs[k].share) << i;
  }
  EXPECT_EQ(mixes[130].count, 0xCDCDCDCDu);  // beyond the point count: nothing

  std::vector<GeoMix> by_group(192);
  const GeoKernelParams group_params = d.Params(by_group.data(), by_group.size());
  for (std::uint32_t g = 0; g < 3; ++g) {
    const GeoGroupIds ids{g, 0, 0};
    geology_sample_Group(&ids, &group_params);
  }
  EXPECT_EQ(std::memcmp(by_group.data(), mixes.data(), 130 * sizeof(GeoMix)), 0);
  GeoMix one;
  std::memset(&one, 0xCD, sizeof one);
  const GeoKernelParams thread_params = d.Params(&one, 1);
  const GeoThreadIds first{{0, 0, 0}, {0, 0, 0}};
  geology_sample_Thread(&first, &thread_params);
  EXPECT_EQ(std::memcmp(&one, &mixes[0], sizeof one), 0);
  GeoMix untouched;
  std::memset(&untouched, 0xCD, sizeof untouched);
  const GeoThreadIds beyond{{2, 0, 0}, {5, 0, 0}};  // point 133 of 130
  const GeoKernelParams beyond_params = d.Params(&untouched, 200);
  geology_sample_Thread(&beyond, &beyond_params);
  EXPECT_EQ(untouched.count, 0xCDCDCDCDu);

  std::vector<GeoSoil> soils(130);
  const GeoKernelParams soil_params = d.Params(soils.data(), soils.size());
  geology_soil(&range, &soil_params);
  std::vector<SoilSample> samples(130);
  SampleSoil(rules, kSeeds, d.points, samples);
  for (std::size_t i = 0; i < 130; ++i) {
    ASSERT_EQ(std::memcmp(&soils[i], &samples[i], 20), 0) << i;
    ASSERT_EQ(soils[i].metalRow, samples[i].metalRow) << i;
    ASSERT_EQ(soils[i].metalShare, samples[i].metalShare) << i;
    ASSERT_EQ(soils[i].soilDepthM, samples[i].soilDepthM) << i;
  }
  GeoSoil soil{};
  const GeoKernelParams soil_one = d.Params(&soil, 1);
  geology_soil_Thread(&first, &soil_one);
  EXPECT_EQ(std::memcmp(&soil, &soils[0], sizeof soil), 0);
  std::vector<GeoSoil> soil_groups(192);
  const GeoKernelParams soil_group_params = d.Params(soil_groups.data(), soil_groups.size());
  const GeoGroupIds second{1, 0, 0};
  geology_soil_Group(&second, &soil_group_params);
  EXPECT_EQ(std::memcmp(&soil_groups[64], &soils[64], 64 * sizeof(GeoSoil)), 0);
}

// Columns of the shipped rules found by search: the first whose composition matches.
GeoPoint FindColumn(float ground, float slope, const std::function<bool(const GeoMix&)>& match) {
  const GeologyTable& rules = BuiltInRules();
  for (int i = 0; i < 20000; ++i) {
    const GeoPoint column{static_cast<float>(i % 200) * 7.3f, 0, static_cast<float>(i / 200) * 11.9f, ground, slope};
    GeoPoint p = column;
    p.y = ground - 0.6f;
    PackedSample s;
    SampleMatter(rules, kSeeds, std::span(&p, 1), std::span(&s, 1));
    GeoMix mix{};
    mix.count = s.count;
    for (int k = 0; k < 4; ++k) {
      mix.rows[k] = s.pairs[k].row;
      mix.shares[k] = s.pairs[k].share;
    }
    if (match(mix)) return column;
  }
  ADD_FAILURE() << "no such column";
  return GeoPoint{};
}

TEST(SampleSoil, TheShippedRules) {
  const GeologyTable& rules = BuiltInRules();
  constexpr std::uint16_t kGrus = 7, kHumus = 9, kChalcopyrite = 1;
  // Deep under the datum every column's soil lies on the granite basement.
  const GeoPoint plain = FindColumn(-400, 0, [](const GeoMix& m) { return m.count == 2; });
  const GeoPoint copper = FindColumn(-400, 0, [](const GeoMix& m) { return m.count == 3 && m.rows[2] == kChalcopyrite; });
  const GeoPoint steep{5, 0, 5, 20, 1.2f};
  const GeoPoint points[3] = {plain, copper, steep};
  SoilSample out[4];
  std::memset(out, 0x5A, sizeof out);
  SampleSoil(rules, kSeeds, points, out);

  EXPECT_EQ(out[0].ph, 5.5f);
  EXPECT_FLOAT_EQ(out[0].nutrients, 0.24375f);
  EXPECT_EQ(out[0].metal, 0.0f);
  EXPECT_EQ(out[0].metalRow, kNoRow);
  EXPECT_EQ(out[0].metalShare, 0.0f);
  EXPECT_EQ(out[0].soilDepthM, 1.2f);
  EXPECT_EQ(out[0].reserved[0], 0x5A);
  EXPECT_EQ(out[0].reserved[1], 0x5A);
  const float drainage = 0.875f * rules.rows[kGrus].drainage + 0.125f * rules.rows[kHumus].drainage;
  EXPECT_FLOAT_EQ(out[0].drainage, drainage);

  EXPECT_EQ(out[1].metalRow, kChalcopyrite);
  EXPECT_EQ(out[1].metalShare, 98.0f / 32768.0f);
  EXPECT_FLOAT_EQ(out[1].metal, 98.0f / 32768.0f);

  // No soil on a slope of 1/0.9 or more: the rock at the surface with air in its pores.
  EXPECT_EQ(out[2].soilDepthM, 0.0f);
  const GeoPoint surface{5, 20, 5, 20, 1.2f};
  const GeoMix rock = Compose(rules, surface);
  ASSERT_EQ(rock.count, 2u);
  EXPECT_EQ(rock.rows[1], 0u);  // air
  EXPECT_FLOAT_EQ(out[2].ph, (rock.shares[0] * rules.rows[rock.rows[0]].ph + rock.shares[1] * rules.rows[0].ph) / 32768.0f);
  EXPECT_EQ(out[3].ph, std::bit_cast<float>(0x5A5A5A5Au));  // beyond the columns
}

TEST(SampleSoil, TheMetalRowAndEmptyRules) {
  GeologyTable t = FlatRules();
  t.veins = {Vein(3, 0.1f)};
  t.veins[0].halo_widen = 0;
  t.veins[0].halo_share = 0.01f;
  const GeoPoint column{0, 0, 0, 60, 0};
  SoilSample out;
  // Dirt (metal 0) with the ore's halo: the ore reads as metal.
  SampleSoil(t, kSeeds, std::span(&column, 1), std::span(&out, 1));
  EXPECT_EQ(out.metalRow, 3);
  EXPECT_EQ(out.metalShare, 328.0f / 32768.0f);
  // A weaker metal with the greater share loses to the stronger one.
  t.strata[0].weathered_row = 7;
  SampleSoil(t, kSeeds, std::span(&column, 1), std::span(&out, 1));
  EXPECT_EQ(out.metalRow, 3);
  // Equal metal: the greater share.
  t.rows[7].metal = 1.0f;
  SampleSoil(t, kSeeds, std::span(&column, 1), std::span(&out, 1));
  EXPECT_EQ(out.metalRow, 7);
  EXPECT_EQ(out.metalShare, (32768.0f - 4096.0f - 328.0f) / 32768.0f);

  std::memset(&out, 0x11, sizeof out);
  SampleSoil(GeologyTable{}, kSeeds, std::span(&column, 1), std::span(&out, 1));
  EXPECT_EQ(out.ph, 0.0f);
  EXPECT_EQ(out.drainage, 0.0f);
  EXPECT_EQ(out.metalRow, kNoRow);
  EXPECT_EQ(out.metalShare, 0.0f);
  EXPECT_EQ(out.soilDepthM, 0.0f);
}

TEST(GeologySeeds, DerivedFromTheWorldSeed) {
  const GeologySeeds a = DeriveGeologySeeds(1), b = DeriveGeologySeeds(2);
  EXPECT_EQ(a, DeriveGeologySeeds(1));
  EXPECT_NE(a.foldSeed, b.foldSeed);
  EXPECT_NE(a.foldSeed, a.lensSeed);
  EXPECT_NE(a.lensSeed, a.veinSeed);
}

}  // namespace
}  // namespace kemlin::geology
