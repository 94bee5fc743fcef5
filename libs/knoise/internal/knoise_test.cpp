#include "libs/knoise/api/knoise.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kemlin::knoise {
namespace {

constexpr std::string_view kTerrainTree = "FAkQ@B+kMIAw@BkNAAQ@BJBg@AEhEDAMAAPBBDA==";

struct ReferenceRow {
  std::int32_t seed;
  std::uint32_t x, z, simplex, warp_x, warp_z, warp_length, relief;
};

// Worked out by testdata/noise_reference.py, one float32 rounding per operation.
constexpr ReferenceRow kReference[] = {
#include "libs/knoise/internal/testdata/noise_reference.inc"
};

std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(ReliefNoise, MatchesTheIndependentReferenceBitForBit) {
  const shader::SimplexParams relief_octave{0.00125f, 0, -1.0f, 2.0f};
  for (const ReferenceRow& row : kReference) {
    const float x = std::bit_cast<float>(row.x);
    const float z = std::bit_cast<float>(row.z);
    SCOPED_TRACE(testing::Message() << "seed " << row.seed << " at (" << x << ", " << z << ")");
    EXPECT_EQ(Bits(shader::SimplexNoise2(relief_octave, row.seed, x, z)), row.simplex);
    float wx = x;
    float wz = z;
    const float length = shader::WarpSimplex2(row.seed, 3, 1.0f, 1.0f, 30.0f, x * 0.002f, z * 0.002f, wx, wz);
    EXPECT_EQ(Bits(wx), row.warp_x);
    EXPECT_EQ(Bits(wz), row.warp_z);
    EXPECT_EQ(Bits(length), row.warp_length);
    EXPECT_EQ(Bits(shader::TerrainRelief(row.seed, x, z)), row.relief);
  }
}

TEST(ReliefNoise, StaysWithinTheUnnormalisedBound) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coordinate(-4096.0f, 4096.0f);
  for (int i = 0; i < 20000; ++i) {
    const float v = shader::TerrainRelief(static_cast<int>(rng()), coordinate(rng), coordinate(rng));
    ASSERT_LE(v, 1.875f);
    ASSERT_GE(v, -1.875f);
  }
}

TEST(ScaleRelief, RoundsHalfAwayFromZeroExactly) {
  struct Case {
    float v;
    int scale;
    int want;
  };
  const Case cases[] = {
      {0.5f, 1, 1},          {-0.5f, 1, -1},       {0.5f, -1, -1},        {0.0f, 900, 0},
      {-0.0f, 900, 0},       {1e-45f, 900, 0},     {-1e-40f, 900, 0},     {1.875f, 900, 1688},
      {0.25f, 2, 1},         {0.25f, -2, -1},      {0.75f, 2, 2},         {1.0f, 1 << 30, 1 << 30},
      {std::bit_cast<float>(0x7F800000u), 900, 0},  // infinity: the significand's shift is out of range
  };
  for (const Case& c : cases) EXPECT_EQ(shader::ScaleRelief(c.v, c.scale), c.want) << c.v << " x " << c.scale;

  // Below 2^29 it equals rounding the exact double product half away from zero.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-1.875f, 1.875f);
  std::uniform_int_distribution<int> scale(-(1 << 29) + 1, (1 << 29) - 1);
  for (int i = 0; i < 200000; ++i) {
    const float v = i % 3 == 0 ? std::ldexp(value(rng), -(i % 140)) : value(rng);
    const int s = i % 2 ? scale(rng) : scale(rng) % 4096;
    ASSERT_EQ(shader::ScaleRelief(v, s), std::lround(static_cast<double>(v) * s)) << v << " x " << s;
  }
}

TEST(Decode, TheTerrainTreeCarriesTheKernelsConstants) {
  std::string error;
  const SmartNode node = NewFromEncodedNodeTree(kTerrainTree, kAllSimdLevels, &error);
  ASSERT_TRUE(node) << error;
  const shader::ReliefParams& got = node->Params();
  const shader::ReliefParams want = shader::TerrainReliefParams();
  EXPECT_EQ(got.warp_octaves, want.warp_octaves);
  EXPECT_EQ(Bits(got.warp_gain), Bits(want.warp_gain));
  EXPECT_EQ(Bits(got.warp_lacunarity), Bits(want.warp_lacunarity));
  EXPECT_EQ(Bits(got.warp_weighted_strength), Bits(want.warp_weighted_strength));
  EXPECT_EQ(Bits(got.warp_frequency), Bits(want.warp_frequency));
  EXPECT_EQ(got.warp_seed_offset, want.warp_seed_offset);
  EXPECT_EQ(Bits(got.warp_amplitude), Bits(want.warp_amplitude));
  EXPECT_EQ(got.fbm_octaves, want.fbm_octaves);
  EXPECT_EQ(Bits(got.fbm_gain), Bits(want.fbm_gain));
  EXPECT_EQ(Bits(got.fbm_lacunarity), Bits(want.fbm_lacunarity));
  EXPECT_EQ(Bits(got.simplex.frequency), Bits(want.simplex.frequency));
  EXPECT_EQ(got.simplex.seed_offset, want.simplex.seed_offset);
  EXPECT_EQ(Bits(got.simplex.output_min), Bits(want.simplex.output_min));
  EXPECT_EQ(Bits(got.simplex.output_range), Bits(want.simplex.output_range));
}

TEST(Decode, TreeValueEqualsTheKernelReliefAtEveryPointAndEveryCap) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coordinate(-4096.0f, 4096.0f);
  std::vector<SmartNode> nodes;
  for (std::uint32_t cap : {0u, 14u, 126u, 1022u, 16382u, 0x1C000u, kAllSimdLevels}) {
    nodes.push_back(NewFromEncodedNodeTree(kTerrainTree, cap));
    ASSERT_TRUE(nodes.back());
  }
  for (int i = 0; i < 10000; ++i) {
    const int seed = static_cast<int>(rng());
    const float x = coordinate(rng);
    const float z = coordinate(rng);
    const std::uint32_t want = Bits(shader::TerrainRelief(seed, x, z));
    for (const SmartNode& node : nodes) ASSERT_EQ(Bits(node->GenSingle2D(x, z, seed)), want) << i;
  }
}

TEST(Decode, GridSamplesLieAtOriginPlusIndexTimesStep) {
  const SmartNode node = NewFromEncodedNodeTree(kTerrainTree);
  ASSERT_TRUE(node);
  constexpr int kWidth = 7;
  constexpr int kHeight = 5;
  std::vector<float> grid(kWidth * kHeight, -99.0f);
  node->GenUniformGrid2D(grid.data(), -4096.0f, 100.5f, kWidth, kHeight, 16.0f, 3.25f, -42);
  for (int j = 0; j < kHeight; ++j) {
    for (int i = 0; i < kWidth; ++i) {
      const float x = -4096.0f + 16.0f * static_cast<float>(i);
      const float z = 100.5f + 3.25f * static_cast<float>(j);
      EXPECT_EQ(Bits(grid[j * kWidth + i]), Bits(shader::TerrainRelief(-42, x, z))) << i << "," << j;
    }
  }
}

// The tree's bytes in base 64, without the '@' shorthand.
std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// The terrain tree's 34 bytes, as documented member by member.
std::vector<std::uint8_t> TerrainBytes() {
  return {0x14, 0x09, 0x10, 0x00, 0x00, 0x00, 0xfa, 0x43, 0x08, 0x03, 0x00, 0x00, 0x00, 0x09, 0x0d, 0x00, 0x04,
          0x00, 0x00, 0x00, 0x09, 0x06, 0x00, 0x00, 0x00, 0x48, 0x44, 0x0c, 0x03, 0x00, 0x00, 0xf0, 0x41, 0x0c};
}

TEST(Decode, TheShorthandExpandsToTheDocumentedBytes) {
  const SmartNode plain = NewFromEncodedNodeTree(Base64(TerrainBytes()));
  ASSERT_TRUE(plain);
  const SmartNode shorthand = NewFromEncodedNodeTree(kTerrainTree);
  ASSERT_TRUE(shorthand);
  EXPECT_EQ(Bits(plain->GenSingle2D(12.5f, -700.0f, 9)), Bits(shorthand->GenSingle2D(12.5f, -700.0f, 9)));
}

TEST(Decode, MemberValuesAreTakenAsFound) {
  std::vector<std::uint8_t> bytes = TerrainBytes();
  bytes[16] = 0x02;  // fBm octaves 4 -> 2
  const SmartNode node = NewFromEncodedNodeTree(Base64(bytes));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->Params().fbm_octaves, 2);
  shader::ReliefParams two_octaves = shader::TerrainReliefParams();
  two_octaves.fbm_octaves = 2;
  EXPECT_EQ(Bits(node->GenSingle2D(300.0f, 40.0f, 5)), Bits(shader::ReliefNoise(two_octaves, 5, 300.0f, 40.0f)));
  EXPECT_NE(Bits(node->GenSingle2D(300.0f, 40.0f, 5)), Bits(shader::TerrainRelief(5, 300.0f, 40.0f)));
}

std::vector<std::uint8_t> Edited(std::size_t at, std::size_t erase, std::vector<std::uint8_t> insert) {
  std::vector<std::uint8_t> bytes = TerrainBytes();
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + erase));
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
  return bytes;
}

TEST(Decode, RefusesAnythingElseNamingTheOffset) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const std::string good = Base64(TerrainBytes());
  const Case cases[] = {
      {"empty text", "", "text offset 0: base-64 text whose length is not a positive multiple of 4"},
      {"a letter outside base 64", "FAkQ!B+k", "text offset 4: not a base-64 letter"},
      {"'@' at the end", "FAk@", "text offset 3: '@' is not followed by a base-64 letter"},
      {"'@' before a non-letter", "FA@=", "text offset 2: '@' is not followed by a base-64 letter"},
      {"length not a multiple of 4", good.substr(0, good.size() - 1),
       "text offset 47: base-64 text whose length is not a positive multiple of 4"},
      {"padding inside the text", "FA==" + good, "text offset 2: not a base-64 letter"},
      {"bits under the padding", "FAl=", "text offset 0: base-64 padding over bits that are not zero"},
      {"another root id", Base64(Edited(0, 1, {0x15})), "tree byte offset 0: unexpected node id"},
      {"a warp fractal over simplex", Base64(Edited(2, 25, {0x06})), "tree byte offset 2: unexpected node id"},
      {"an unknown member kind", Base64(Edited(1, 0, {0x02})), "tree byte offset 1: unknown member kind"},
      {"a value index beyond the node's", Base64(Edited(22, 0, {0x20, 0, 0, 0, 0})),
       "tree byte offset 22: unexpected value member"},
      {"a member given twice", Base64(Edited(3, 0, {0x00, 0, 0, 0xfa, 0x43})),
       "tree byte offset 8: unexpected value member"},
      {"a second link", Base64(Edited(28, 0, {0x09})), "tree byte offset 28: unexpected node link"},
      {"a hybrid on simplex", Base64(Edited(22, 0, {0x03, 0, 0, 0, 0})),
       "tree byte offset 22: unexpected hybrid member"},
      {"a node without its source", Base64({0x14, 0x04}), "tree byte offset 1: node ends without its source"},
      {"a value cut short", Base64(Edited(5, 29, {})),
       "tree byte offset 4: member value cut short"},
      {"a tree that stops inside a node", Base64(Edited(27, 7, {})), "tree byte offset 27: tree ends inside a node"},
      {"bytes left over", Base64(Edited(34, 0, {0x00})), "tree byte offset 34: bytes left over after the tree"},
      {"an end marker that closes too many", Base64(Edited(33, 1, {0x14})),
       "tree byte offset 33: end marker closes more nodes than are open"},
      {"zero octaves", Base64(Edited(16, 1, {0x00})), "tree offset 0: octave count outside 1 to 16"},
      {"seventeen octaves", Base64(Edited(16, 1, {17})), "tree offset 0: octave count outside 1 to 16"},
      {"a feature scale of zero", Base64(Edited(23, 4, {0, 0, 0, 0})),
       "tree offset 0: feature scale not a positive float with a finite inverse"},
      {"a value that is not finite", Base64(Edited(23, 4, {0, 0, 0xc0, 0x7f})),
       "tree byte offset 23: member value is not finite"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(NewFromEncodedNodeTree(c.text, kAllSimdLevels, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
}  // namespace kemlin::knoise
