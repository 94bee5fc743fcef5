#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/matter/body/api/body_state.h"
#include "engine/matter/body/internal/test_support.h"

namespace kemlin::matter::body {
namespace {

using test::Blob;
using test::MixOf;
using Words = std::vector<std::uint64_t>;

Words WordsOf(const std::vector<std::uint8_t>& bytes) {
  Words words(bytes.size() / 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) words[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
  return words;
}

std::vector<std::uint8_t> BytesOf(const Words& words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t w : words) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Offsets of a body's words when its mix has one matter and it has no beads, particles
// or parcels (the layout of version 2, from the body's first word).
enum Offset : std::size_t {
  kId = 0, kOwner = 1, kKind = 2, kCount = 3, kKey = 4, kMass = 5, kHeat = 6, kDensity = 7,
  kPosition = 12, kBeads = 45, kFlags = 46, kDrawMatter = 49, kLandingLeft = 57, kParticles = 58,
  kCalm = 59, kSource = 60, kChannel = 61, kFall = 64, kParcels = 65, kBodyWords = 66,
};

// A world of `n` water blobs with ids 1..n.
BodyWorld Blobs(std::size_t n) {
  BodyWorld world;
  for (std::size_t i = 0; i < n; ++i) {
    world.bodies.push_back(Blob(static_cast<std::uint32_t>(i + 1), MixOf(test::kWater, 100), test::Water(), {}));
  }
  world.next_id = static_cast<std::uint32_t>(n + 1);
  return world;
}

// Every field set to something other than its default.
FreeBody Filled(std::uint32_t id, BodyKind kind, std::size_t beads, std::size_t particles, std::size_t parcels) {
  FreeBody b;
  b.id = id;
  b.owner = 0x8000000000000001ull + id;
  b.kind = kind;
  b.mix = MixOf(test::kOil, 1234, -99);
  b.mix.matter[1] = test::kWater;
  b.mix.mass_mg[1] = 0;
  b.mix.count = 2;
  b.props = {800, 0.05, 0.032, 2};
  b.tension_scale = 1.5;
  b.position = {1.25, -2.5, 3.75};
  b.velocity = {-0.5, 0.25, 8};
  b.spin = {0.1, 0.2, 0.3};
  for (int i = 0; i < kWobbleCount; ++i) {
    b.wobble[i] = 0.01 * i;
    b.wobble_rate[i] = -0.02 * i;
  }
  for (std::size_t i = 0; i < beads; ++i) b.beads.push_back({{0.1 * i, 1, 2}, {0.1 * i, 1.5, 2}});
  if (beads > 0) {
    b.rest_lengths.assign(beads - 1, 0.1);
    b.pinch_times.assign(beads - 1, 0.0625);
  }
  b.drawing = 1;
  b.draw_left_mg = 5000;
  b.draw_per_tick_mg = 100;
  b.draw_matter = test::kHoney;
  b.draw_point_mm = {-1, 2, -3};
  b.pending = 1;
  b.held = 1;
  b.hold_target = {4, 5, 6};
  b.hold_compliance = 0.001;
  b.landing_ticks_left = 3;
  b.landed_wet = 1;
  for (std::size_t i = 0; i < particles; ++i) b.particles.push_back({{0, 0.025 * i, 0}, {0, 0.02 * i, 0}, 7});
  b.calm_ticks = 4;
  b.source_index = 3;
  b.landed_channel = 2;
  b.landed_identity = {0x1122334455667788ull, 0x99aabbccddeeff00ull};
  b.fall_ticks = 29;
  b.parcels.assign(parcels, 11);
  return b;
}

TEST(BodiesChunkTest, AnEmptyWorldIsFourWords) {
  const MatterTable table = test::SmallTable();
  BodyWorld world;
  world.next_id = 17;
  world.step = 300;
  const std::vector<std::uint8_t> bytes = SaveBodies(world, table);
  EXPECT_EQ(WordsOf(bytes), (Words{2, 17, 300, 0}));
  ASSERT_EQ(bytes.size(), 32u);

  BodyWorld restored = Blobs(2);
  ASSERT_TRUE(RestoreBodies(bytes, table, restored));
  EXPECT_TRUE(restored.bodies.empty());
  EXPECT_EQ(restored.next_id, 17u);
  EXPECT_EQ(restored.step, 300u);

  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  BodyWorld kept = Blobs(2);
  EXPECT_FALSE(RestoreBodies(longer, table, kept));
  EXPECT_EQ(kept.bodies.size(), 2u);
  EXPECT_EQ(kept.next_id, 3u);
}

TEST(BodiesChunkTest, WordsFollowTheLayout) {
  const MatterTable table = test::SmallTable();
  BodyWorld world;
  world.next_id = 10;
  world.step = 5;
  world.bodies.push_back(Filled(4, BodyKind::Stream, 2, 1, 2));
  Words expected = {2, 10, 5, 1, 4, 0x8000000000000005ull, 4, 2};
  expected.insert(expected.end(), {NameHash("oil"), 1234, NameHash("water"), 0});
  expected.insert(expected.end(), {static_cast<std::uint64_t>(-99), Bits(800), Bits(0.05), Bits(0.032), Bits(2),
                                   Bits(1.5)});
  expected.insert(expected.end(), {Bits(1.25), Bits(-2.5), Bits(3.75), Bits(-0.5), Bits(0.25), Bits(8), Bits(0.1),
                                   Bits(0.2), Bits(0.3)});
  for (int i = 0; i < kWobbleCount; ++i) expected.push_back(Bits(0.01 * i));
  for (int i = 0; i < kWobbleCount; ++i) expected.push_back(Bits(-0.02 * i));
  expected.insert(expected.end(), {2, Bits(0), Bits(1), Bits(2), Bits(0), Bits(1.5), Bits(2), Bits(0.1), Bits(1),
                                   Bits(2), Bits(0.1), Bits(1.5), Bits(2)});
  expected.insert(expected.end(), {Bits(0.1), Bits(0.0625)});
  expected.insert(expected.end(), {0b1111, 5000, 100, NameHash("honey")});
  expected.insert(expected.end(), {static_cast<std::uint64_t>(-1), 2, static_cast<std::uint64_t>(-3), Bits(4), Bits(5),
                                   Bits(6), Bits(0.001), 3});
  expected.insert(expected.end(), {1, Bits(0), Bits(0), Bits(0), Bits(0), Bits(0), Bits(0), 7});
  expected.insert(expected.end(), {4, 3, 2, 0x1122334455667788ull, 0x99aabbccddeeff00ull, 29, 2, 11, 11});
  const std::vector<std::uint8_t> bytes = SaveBodies(world, table);
  EXPECT_EQ(WordsOf(bytes), expected);
  EXPECT_EQ(bytes.size(), expected.size() * 8);
}

TEST(BodiesChunkTest, RoundTripsEveryKindAndSavesTheSameBytesAgain) {
  const MatterTable table = test::SmallTable();
  BodyWorld world;
  world.next_id = 40;
  world.step = 12345;
  world.bodies.push_back(Filled(1, BodyKind::Tether, 24, 0, 0));
  world.bodies.push_back(Filled(3, BodyKind::Blob, 0, 0, 0));
  world.bodies.push_back(Filled(7, BodyKind::Landing, 0, 0, 0));
  world.bodies.push_back(Filled(8, BodyKind::Splash, 0, 33, 0));
  world.bodies.push_back(Filled(39, BodyKind::Stream, 24, 0, 5));
  const std::vector<std::uint8_t> bytes = SaveBodies(world, table);
  BodyWorld restored;
  ASSERT_TRUE(RestoreBodies(bytes, table, restored));
  EXPECT_EQ(restored.bodies, world.bodies);
  EXPECT_EQ(restored.next_id, 40u);
  EXPECT_EQ(restored.step, 12345u);
  EXPECT_EQ(SaveBodies(restored, table), bytes);

  // A tether of 24 beads writes 23 rest lengths and 23 pinch times; a blob none.
  const std::size_t tether_words = WordsOf(SaveBodies(BodyWorld{{world.bodies[0]}, 2}, table)).size();
  const std::size_t blob_words = WordsOf(SaveBodies(BodyWorld{{world.bodies[1]}, 4}, table)).size();
  EXPECT_EQ(tether_words - blob_words, 1u + 24 * 6 + 23 + 23 - 1);
}

TEST(BodiesChunkTest, MattersAreNamedByKeySoAReorderedTableRestores) {
  const MatterTable table = test::SmallTable();
  MatterTable reordered;
  for (std::size_t i : {3u, 2u, 1u, 0u}) {
    reordered.matters.push_back(table.matters[i]);
    reordered.matter_names.push_back(table.matter_names[i]);
  }
  BodyWorld world;
  world.bodies.push_back(Filled(1, BodyKind::Blob, 0, 0, 0));
  world.next_id = 2;
  BodyWorld restored;
  ASSERT_TRUE(RestoreBodies(SaveBodies(world, table), reordered, restored));
  EXPECT_EQ(restored.bodies[0].mix.matter[0], 1);  // oil
  EXPECT_EQ(restored.bodies[0].mix.matter[1], 3);  // water
  EXPECT_EQ(restored.bodies[0].draw_matter, 2);    // honey
  // A matter the table lacks refuses the chunk.
  MatterTable without_honey = table;
  without_honey.matters[test::kHoney].name_hash = NameHash("treacle");
  EXPECT_FALSE(RestoreBodies(SaveBodies(world, table), without_honey, restored));
}

TEST(BodiesChunkTest, VersionOneKnowsFourKindsAndEndsAtTheCalmTicks) {
  const MatterTable table = test::SmallTable();
  for (BodyKind kind : {BodyKind::Splash, BodyKind::Stream}) {
    BodyWorld world;
    world.bodies.push_back(Filled(1, kind, 0, 0, 0));
    world.bodies[0].mix = MixOf(test::kWater, 5);
    world.next_id = 2;
    Words v2 = WordsOf(SaveBodies(world, table));
    BodyWorld restored;
    EXPECT_TRUE(RestoreBodies(BytesOf(v2), table, restored));
    Words v1(v2.begin(), v2.begin() + 4 + kCalm + 1);
    v1[0] = 1;
    BodyWorld from_v1 = Blobs(1);
    EXPECT_EQ(RestoreBodies(BytesOf(v1), table, from_v1), kind == BodyKind::Splash);
    if (kind == BodyKind::Splash) {
      EXPECT_EQ(from_v1.bodies[0].source_index, 0);
      EXPECT_EQ(from_v1.bodies[0].landed_identity, ecs::StableId{});
      EXPECT_TRUE(from_v1.bodies[0].parcels.empty());
      EXPECT_EQ(from_v1.bodies[0].calm_ticks, 4u);
    } else {
      EXPECT_EQ(from_v1.bodies.size(), 1u);
      EXPECT_EQ(from_v1.bodies[0].kind, BodyKind::Blob);
    }
  }
}

// One refused chunk: what it does to the words of a two-blob world.
struct Refusal {
  const char* what;
  void (*edit)(Words& w);
};

constexpr std::size_t kFirst = 4;
constexpr std::size_t kSecond = 4 + kBodyWords;

void SetDouble(Words& w, std::size_t at, double v) { w[at] = Bits(v); }

const Refusal kRefusals[] = {
    {"version 3", [](Words& w) { w[0] = 3; }},
    {"version 0", [](Words& w) { w[0] = 0; }},
    {"shorter than a word", [](Words& w) { w.clear(); }},
    {"more than 1,048,576 bodies", [](Words& w) { w[3] = (1u << 20) + 1; }},
    {"N x 320 bytes past the end", [](Words& w) { w[3] = 3; }},
    {"ids 3, 3", [](Words& w) { w[kFirst + kId] = 3, w[kSecond + kId] = 3, w[1] = 9; }},
    {"id 2, 5 with next id 5", [](Words& w) { w[kFirst + kId] = 2, w[kSecond + kId] = 5, w[1] = 5; }},
    {"a first id of 0", [](Words& w) { w[kFirst + kId] = 0; }},
    {"kind 5", [](Words& w) { w[kSecond + kKind] = 5; }},
    {"five matters", [](Words& w) { w[kFirst + kCount] = 5; }},
    {"a matter the table lacks", [](Words& w) { w[kFirst + kKey] = NameHash("lava"); }},
    {"a negative mass", [](Words& w) { w[kSecond + kMass] = static_cast<std::uint64_t>(-1); }},
    {"beads past the end", [](Words& w) { w[kSecond + kBeads] = 4; }},
    {"a tether of one bead",
     [](Words& w) {
       w[kSecond + kKind] = 0;
       w[kSecond + kBeads] = 1;
       w.insert(w.begin() + kSecond + kBeads + 1, 6, 0);
     }},
    {"a draw matter the table lacks", [](Words& w) { w[kFirst + kDrawMatter] = 12345; }},
    {"particles past the end", [](Words& w) { w[kSecond + kParticles] = 2; }},
    {"a source channel past 65535", [](Words& w) { w[kFirst + kSource] = 65536; }},
    {"a landed channel past 65535", [](Words& w) { w[kFirst + kChannel] = 1u << 20; }},
    {"parcels past the end", [](Words& w) { w[kSecond + kParcels] = 1; }},
    {"a negative parcel",
     [](Words& w) {
       w[kSecond + kParcels] = 1;
       w.push_back(static_cast<std::uint64_t>(-5));
     }},
    {"a word missing", [](Words& w) { w.pop_back(); }},
    {"a word left over", [](Words& w) { w.push_back(0); }},
    {"masses adding past 64 bits",
     [](Words& w) {
       // Two parts of one matter: the second word pair names water again.
       w[kFirst + kCount] = 2;
       w[kFirst + kMass] = 0x7000000000000000ull;
       w.insert(w.begin() + kFirst + kMass + 1, {NameHash("water"), 0x7000000000000000ull});
     }},
    // Snapshots are outside input: these are refused on top of the layout's own checks.
    {"a NaN density", [](Words& w) { SetDouble(w, kFirst + kDensity, std::nan("")); }},
    {"an infinite position", [](Words& w) { SetDouble(w, kSecond + kPosition + 1, -INFINITY); }},
    {"a landing with no ticks left",
     [](Words& w) {
       w[kFirst + kKind] = 2;
       w[kFirst + kLandingLeft] = 0;
     }},
    {"a landing whose ticks left are negative",
     [](Words& w) {
       w[kFirst + kKind] = 2;
       w[kFirst + kLandingLeft] = 0xFFFFFFFFu;
     }},
};

TEST(BodiesChunkTest, RefusedChunksLeaveTheListAsItWas) {
  const MatterTable table = test::SmallTable();
  const Words good = WordsOf(SaveBodies(Blobs(2), table));
  ASSERT_EQ(good.size(), 4 + 2 * kBodyWords);
  {
    BodyWorld world;
    ASSERT_TRUE(RestoreBodies(BytesOf(good), table, world));
  }
  for (const Refusal& refusal : kRefusals) {
    Words words = good;
    refusal.edit(words);
    BodyWorld world = Blobs(3);
    world.bodies[1].velocity = {1, 2, 3};
    world.step = 77;
    const BodyWorld before = world;
    EXPECT_FALSE(RestoreBodies(BytesOf(words), table, world)) << refusal.what;
    EXPECT_EQ(world.bodies, before.bodies) << refusal.what;
    EXPECT_EQ(world.next_id, before.next_id) << refusal.what;
    EXPECT_EQ(world.step, 77u) << refusal.what;
  }
}

TEST(BodiesChunkTest, LandingWithTicksLeftAndATableRowAtTheLastIndex) {
  const MatterTable table = test::SmallTable();
  Words words = WordsOf(SaveBodies(Blobs(1), table));
  words[kFirst + kKind] = 2;
  words[kFirst + kLandingLeft] = 1;
  BodyWorld world;
  EXPECT_TRUE(RestoreBodies(BytesOf(words), table, world));
  EXPECT_EQ(world.bodies[0].landing_ticks_left, 1);

  // The row at index 65535 is "no matter": a key naming it refuses the chunk.
  MatterTable big = table;
  big.matters.resize(65536);
  big.matters[65535].name_hash = NameHash("last");
  words = WordsOf(SaveBodies(Blobs(1), table));
  words[kFirst + kKey] = NameHash("last");
  EXPECT_FALSE(RestoreBodies(BytesOf(words), big, world));
}

TEST(BodiesChunkTest, BudgetsOfTheLargestTuningBoundARestoredList) {
  const MatterTable table = test::SmallTable();
  struct Case {
    const char* what;
    BodyWorld world;
    bool restores;
  };
  auto tethers = [](std::size_t n) {
    BodyWorld w = Blobs(n);
    for (FreeBody& b : w.bodies) {
      b.kind = BodyKind::Tether;
      b.beads.resize(2);
      b.rest_lengths.resize(1);
      b.pinch_times.resize(1);
    }
    return w;
  };
  auto splashes = [](std::size_t n, std::size_t each) {
    BodyWorld w = Blobs(n);
    for (FreeBody& b : w.bodies) {
      b.kind = BodyKind::Splash;
      b.particles.resize(each);
    }
    return w;
  };
  Case cases[] = {
      {"1,024 bodies", Blobs(1024), true},
      {"1,025 bodies", Blobs(1025), false},
      {"64 tethers", tethers(64), true},
      {"65 tethers", tethers(65), false},
      {"16,384 particles", splashes(16, 1024), true},
      {"16,385 particles", splashes(1, 16385), false},
  };
  for (Case& c : cases) {
    BodyWorld world = Blobs(1);
    EXPECT_EQ(RestoreBodies(SaveBodies(c.world, table), table, world), c.restores) << c.what;
    EXPECT_EQ(world.bodies.size(), c.restores ? c.world.bodies.size() : 1u) << c.what;
  }
}

TEST(BodiesChunkTest, MassesOfAChunkStayBelowTwoToTheSixtyTwo) {
  const MatterTable table = test::SmallTable();
  constexpr std::int64_t kBound = kMaxRestoredMass;
  struct Case {
    const char* what;
    BodyWorld world;
    bool restores;
  };
  auto masses = [](std::int64_t a, std::int64_t b) {
    BodyWorld w = Blobs(2);
    w.bodies[0].mix.mass_mg[0] = a;
    w.bodies[1].mix.mass_mg[0] = b;
    return w;
  };
  auto particles = [](std::int64_t a, std::int64_t b) {
    BodyWorld w = Blobs(1);
    w.bodies[0].kind = BodyKind::Splash;
    w.bodies[0].particles = {{{}, {}, a}, {{}, {}, b}};
    return w;
  };
  auto parcels = [](std::int64_t a, std::int64_t b) {
    BodyWorld w = Blobs(1);
    w.bodies[0].kind = BodyKind::Stream;
    w.bodies[0].parcels = {a, b};
    return w;
  };
  Case cases[] = {
      {"mixes just below", masses(kBound / 2, kBound / 2 - 1), true},
      {"mixes reaching the bound", masses(kBound / 2, kBound / 2), false},
      {"particles just below", particles(kBound - 2, 1), true},
      {"particles reaching the bound", particles(kBound - 1, 1), false},
      {"parcels reaching the bound", parcels(1, kBound - 1), false},
  };
  for (Case& c : cases) {
    BodyWorld world = Blobs(1);
    EXPECT_EQ(RestoreBodies(SaveBodies(c.world, table), table, world), c.restores) << c.what;
  }
}

TEST(HandBackChunkTest, HeatAndRemaindersByKey) {
  const MatterTable table = test::SmallTable();
  BodyWorld world;
  world.carried_heat = -42;
  world.remainder_mg = {500, 0, 7, 0, 0, 9};  // index 5 lies past the table: not written
  const Words words = WordsOf(SaveHandBack(world, table));
  EXPECT_EQ(words, (Words{static_cast<std::uint64_t>(-42), NameHash("water"), 500, NameHash("oil"), 7}));

  struct Case {
    const char* what;
    Words words;
    bool restores;
    std::int64_t heat;
    std::vector<std::int64_t> remainder;
  };
  const Case cases[] = {
      {"8 bytes: the heat alone", {5}, true, 5, {}},
      {"two entries of one matter add up", {1, NameHash("oil"), 3, NameHash("oil"), 4}, true, 1, {0, 0, 7}},
      {"an unknown matter", {1, NameHash("lava"), 3}, false, 0, {}},
      {"a negative amount", {1, NameHash("oil"), static_cast<std::uint64_t>(-3)}, false, 0, {}},
      {"amounts adding past 64 bits",
       {1, NameHash("oil"), 0x7000000000000000ull, NameHash("oil"), 0x7000000000000000ull}, false, 0, {}},
      {"amounts of two matters reaching 2^62",
       {1, NameHash("oil"), 1ull << 61, NameHash("water"), 1ull << 61}, false, 0, {}},
      {"amounts just below 2^62",
       {1, NameHash("oil"), 1ull << 61, NameHash("water"), (1ull << 61) - 1}, true, 1,
       {(std::int64_t{1} << 61) - 1, 0, std::int64_t{1} << 61}},
  };
  for (const Case& c : cases) {
    BodyWorld restored;
    EXPECT_EQ(RestoreHandBack(BytesOf(c.words), table, restored), c.restores) << c.what;
    if (!c.restores) continue;
    EXPECT_EQ(restored.carried_heat, c.heat) << c.what;
    EXPECT_EQ(restored.remainder_mg, c.remainder) << c.what;
  }
  BodyWorld restored;
  EXPECT_FALSE(RestoreHandBack(std::vector<std::uint8_t>(16, 0), table, restored));
  EXPECT_FALSE(RestoreHandBack(std::vector<std::uint8_t>(4, 0), table, restored));
  EXPECT_FALSE(RestoreHandBack(std::vector<std::uint8_t>(), table, restored));
}

}  // namespace
}  // namespace kemlin::matter::body
