// The mind table's compile, the urgency curves, mood settling, scheduling and the choice
// of an advert, on plain data.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/matter/tests/json_buffer.h"
#include "engine/mind/api/mind.h"
#include "engine/mind/internal/minds_generated.h"
#include "engine/mind/internal/scratch.h"

namespace kemlin::mind {
namespace {

constexpr const char* kSchema = "engine/mind/internal/minds.fbs";

CompiledMinds Compile(const std::string& json) {
  const std::vector<std::uint8_t> bytes = matter::test::JsonBuffer(kSchema, json);
  if (bytes.empty()) return CompiledMinds{{}, "no buffer"};
  return CompileMinds(*::flatbuffers::GetRoot<config::MindTable>(bytes.data()));
}

std::string Drives(int count, bool same_name = false) {
  std::string drives;
  for (int i = 0; i < count; ++i) {
    drives += std::string(i ? "," : "") + "{\"name\":\"" + (same_name ? std::string("x") : "d" + std::to_string(i)) + "\"}";
  }
  return "{\"drives\":[" + drives + "]}";
}

TEST(MindCompile, ShippedTable) {
  const CompiledMinds compiled = CompileMinds(*CurrentMinds());
  ASSERT_EQ(compiled.error, "");
  const MindRows& rows = compiled.rows;
  std::vector<std::string> names;
  for (const DriveRow& row : rows.drives) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"thirst", "hunger", "rest", "warmth", "safety", "company"}));
  EXPECT_EQ(rows.drives[0].curve, 2);
  EXPECT_EQ(rows.drives[0].slope, 524288);
  EXPECT_EQ(rows.drives[0].shift, 36045);
  EXPECT_EQ(rows.drives[0].weight, 78643);
  EXPECT_EQ(rows.drives[2].curve, 1);
  EXPECT_EQ(rows.drives[4].stress_gain, 98304);
  EXPECT_EQ(rows.appraisals.size(), 6u);
  EXPECT_EQ(rows.appraisals[4].name, "attacked");
  EXPECT_EQ(rows.appraisals[4].arousal, 52429);
  EXPECT_EQ(rows.think_every_ticks, 64);
  EXPECT_EQ(rows.think_every_by_level, (std::vector<std::uint16_t>{64, 128, 512, 0}));
  EXPECT_EQ(rows.top_k, 3);
  EXPECT_EQ(rows.momentum, 6554);
  EXPECT_EQ(rows.cost_per_m, 131);
  EXPECT_EQ(rows.min_score, 1311);
  EXPECT_EQ(rows.mood_keep_per_s, 64225);
  EXPECT_EQ(rows.stress_keep_per_s, 65208);

  const CompiledMinds defaults = Compile(R"({"drives":[{"name":"a"}]})");
  const DriveRow& a = defaults.rows.drives[0];
  EXPECT_EQ(a.curve, 2);
  EXPECT_EQ(a.slope, 393216);
  EXPECT_EQ(a.shift, 32768);
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(a.weight, 65536);
  EXPECT_EQ(a.stress_gain, 0);
}

TEST(MindCompile, Cases) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {"16 drives", Drives(16), ""},
      {"17 drives, before any name", Drives(17, true), "more than 16 drives"},
      {"repeated drive", R"({"drives":[{"name":"thirst"},{"name":"thirst"}]})", "drive name empty or repeated: thirst"},
      {"empty drive name", R"({"drives":[{"name":""}]})", "drive name empty or repeated: "},
      {"empty appraisal name", R"({"appraisals":[{"name":""}]})", "appraisal name empty or repeated: "},
      {"repeated appraisal", R"({"appraisals":[{"name":"a"},{"name":"a"}]})", "appraisal name empty or repeated: a"},
      {"drive and appraisal share a name", R"({"drives":[{"name":"company"}],"appraisals":[{"name":"company"}]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledMinds compiled = Compile(c.json);
    EXPECT_EQ(compiled.error, c.error);
    if (!c.error.empty()) {
      EXPECT_TRUE(compiled.rows.drives.empty());
    }
  }
  EXPECT_EQ(Compile(Drives(16)).rows.drives.size(), 16u);

  struct Setting {
    const char* json;
    std::uint16_t every;
    std::uint8_t top_k;
    std::int32_t mood_keep;
    std::vector<std::uint16_t> by_level;
  };
  const Setting settings[] = {
      {R"({"think_every_ticks":0})", 1, 3, 64225, {}},
      {R"({"top_k":0})", 64, 1, 64225, {}},
      {R"({"top_k":9})", 64, 3, 64225, {}},
      {R"({"mood_keep_per_s":1.5})", 64, 3, 65536, {}},
      {R"({"mood_keep_per_s":-0.2})", 64, 3, 0, {}},
      {R"({"think_every_by_level":[64,0]})", 64, 3, 64225, {64, 0}},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.json);
    const CompiledMinds compiled = Compile(s.json);
    ASSERT_EQ(compiled.error, "");
    EXPECT_EQ(compiled.rows.think_every_ticks, s.every);
    EXPECT_EQ(compiled.rows.top_k, s.top_k);
    EXPECT_EQ(compiled.rows.mood_keep_per_s, s.mood_keep);
    EXPECT_EQ(compiled.rows.think_every_by_level, s.by_level);
  }
}

TEST(MindUrgency, WorkedValues) {
  const MindRows rows = CompileMinds(*CurrentMinds()).rows;
  struct Case {
    int drive;
    std::int32_t deficit;
    std::int32_t stress;
    std::int64_t urgency;
  };
  const Case cases[] = {
      {0, 0, 0, 7282},      {0, 16384, 0, 11565}, {0, 32768, 0, 28087},     {0, 52429, 0, 65535},
      {0, 65536, 0, 70094}, {2, 0, 0, 0},         {2, 16384, 0, 3276},      {2, 32768, 0, 13107},
      {2, 52429, 0, 33554}, {2, 65536, 0, 52429}, {4, 32768, 0, 49152},     {4, 32768, 32768, 86016},
      {0, -5, 0, 7282},     {0, 99999, 0, 70094}, {4, 32768, 99999, 98304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "drive " << c.drive << " deficit " << c.deficit << " stress " << c.stress);
    std::int32_t deficit[kMaxDrives] = {};
    deficit[c.drive] = c.deficit;
    std::int64_t urgency[kMaxDrives];
    Urgencies(rows, deficit, c.stress, urgency);
    EXPECT_EQ(urgency[c.drive], c.urgency);
    for (std::size_t i = rows.drives.size(); i < kMaxDrives; ++i) EXPECT_EQ(urgency[i], 0);
  }

  // A curve outside the enum: the offset alone, with stress gain and weight.
  MindRows odd;
  odd.drives.push_back(DriveRow{"odd", 7, 65536, 0, 16384, 131072, 65536});
  std::int32_t deficit[kMaxDrives] = {65536};
  std::int64_t urgency[kMaxDrives];
  Urgencies(odd, deficit, 32768, urgency);
  EXPECT_EQ(urgency[0], (16384 + 8192) * 2);
}

TEST(MindMood, Settling) {
  const MindRows rows = CompileMinds(*CurrentMinds()).rows;
  const Temperament calm;
  struct Case {
    std::uint64_t elapsed;
    std::int32_t valence;
    std::uint64_t settled;
  };
  const Case cases[] = {{63, 65536, 1000}, {64, 64225, 1064}, {130, 62940, 1128}, {640, 53542, 1640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    Mood mood{65536, -65536, 0, 65536, 1000};
    SettleMood(rows, calm, mood, 1000 + c.elapsed);
    EXPECT_EQ(mood.valence, c.valence);
    EXPECT_EQ(mood.arousal, -c.valence);
    EXPECT_EQ(mood.settled_tick, c.settled);
  }
  Mood stressed{0, 0, 0, 65536, 0};
  SettleMood(rows, calm, stressed, 64);
  EXPECT_EQ(stressed.stress, 65208);
  // Toward the temperament, and within range.
  Mood mood{0, 0, 0, 0, 0};
  SettleMood(rows, Temperament{65536, 0, -65536, 0}, mood, 64);
  EXPECT_EQ(mood.valence, 65536 - 64225);
  EXPECT_EQ(mood.dominance, -(65536 - 64225));
  Mood past{0, 0, 0, 0, 500};
  SettleMood(rows, calm, past, 400);
  EXPECT_EQ(past.settled_tick, 500u);
}

// One linear drive: urgency 65536 at full deficit, so an advert scores its amount.
MindRows Plain() {
  MindRows rows;
  rows.drives.push_back(DriveRow{"need", 0, 65536, 0, 0, 65536, 0});
  rows.min_score = 1;
  return rows;
}

AdvertEntry Offer(std::uint64_t id, std::int32_t amount, double x = 0, float range = 100.0f) {
  AdvertEntry e;
  e.id = ecs::AssignedStableId(id);
  e.position = ecs::Position{x, 0, 0};
  e.advert.count = 1;
  e.advert.amounts[0] = amount;
  e.advert.range_m = range;
  return e;
}

std::vector<AdvertEntry> Sorted(std::vector<AdvertEntry> adverts) {
  internal::SortAdverts(adverts);
  return adverts;
}

constexpr std::int32_t kFull[kMaxDrives] = {65536};
const ecs::StableId kSelf = ecs::AssignedStableId(1000);

TEST(MindChoice, Ranking) {
  MindRows rows = Plain();
  const Mood mood;
  Choice choice;
  choice.target = ecs::AssignedStableId(77);
  choice.score = 5;
  ChooseAdvert(rows, {}, kSelf, {}, kFull, mood, 1, 42, choice);
  EXPECT_TRUE(choice.target.IsNone());
  EXPECT_EQ(choice.score, 0);
  EXPECT_EQ(choice.why_count, 0);
  EXPECT_EQ(choice.tick, 42u);

  // Own advert, zero count, zero amount, out of range: none is listed.
  std::vector<AdvertEntry> adverts{Offer(1000, 5000), Offer(5, 0), Offer(6, 4000, 101), Offer(7, 4000, 100)};
  adverts[1].advert.count = 1;
  AdvertEntry empty = Offer(8, 4000);
  empty.advert.count = 0;
  adverts.push_back(empty);
  ChooseAdvert(rows, Sorted(adverts), kSelf, {}, kFull, mood, 1, 42, choice);
  EXPECT_EQ(choice.why_count, 1);
  EXPECT_EQ(choice.target, ecs::AssignedStableId(7));  // exactly 100 m is in range
  EXPECT_EQ(choice.score, 4000);
  EXPECT_EQ(choice.drive, 0);

  // Equal scores: the smaller id first; a full list drops an equal one with a larger id.
  rows.top_k = 2;
  ChooseAdvert(rows, Sorted({Offer(9, 3000), Offer(4, 3000), Offer(12, 3000), Offer(3, 1000)}), kSelf, {}, kFull, mood,
               1, 42, choice);
  ASSERT_EQ(choice.why_count, 2);
  EXPECT_EQ(choice.why_target[0], ecs::AssignedStableId(4));
  EXPECT_EQ(choice.why_target[1], ecs::AssignedStableId(9));
  EXPECT_TRUE(choice.why_target[2].IsNone());

  // Momentum ranks the current choice first among equals.
  rows.top_k = 3;
  rows.momentum = 6554;
  choice.target = ecs::AssignedStableId(9);
  ChooseAdvert(rows, Sorted({Offer(9, 3000), Offer(4, 3000)}), kSelf, {}, kFull, mood, 1, 42, choice);
  EXPECT_EQ(choice.why_target[0], ecs::AssignedStableId(9));
  EXPECT_EQ(choice.why_score[0], 3000 + 6554);

  // Distance costs cost_per_m a metre; min_score drops what is left under it.
  rows.momentum = 0;
  rows.cost_per_m = 131;
  rows.min_score = 1311;
  ChooseAdvert(rows, Sorted({Offer(20, 4000, 10), Offer(21, 2000, 10)}), kSelf, {}, kFull, mood, 1, 42, choice);
  ASSERT_EQ(choice.why_count, 1);
  EXPECT_EQ(choice.why_score[0], 4000 - 1310);
}

TEST(MindChoice, PickByShare) {
  const MindRows rows = Plain();
  const Mood mood;
  const std::vector<AdvertEntry> adverts = Sorted({Offer(1, 3000), Offer(2, 2000), Offer(3, 1000)});
  std::set<int> seen;
  for (std::uint64_t now = 1; now < 400; ++now) {
    Choice choice;
    ChooseAdvert(rows, adverts, kSelf, {}, kFull, mood, 99, now, choice);
    const std::uint64_t o = PickValue(99, kSelf, now) % 6000;
    const int expected = o < 3000 ? 0 : (o < 5000 ? 1 : 2);
    seen.insert(expected);
    ASSERT_EQ(choice.target, ecs::AssignedStableId(static_cast<std::uint64_t>(expected + 1))) << now;
    ASSERT_EQ(choice.why_count, 3);
    EXPECT_EQ(choice.why_score[0], 3000);
    EXPECT_EQ(choice.why_score[1], 2000);
    EXPECT_EQ(choice.why_score[2], 1000);
    EXPECT_EQ(choice.score, choice.why_score[expected]);
  }
  EXPECT_EQ(seen.size(), 3u);
  // The pick value depends on every input.
  EXPECT_NE(PickValue(1, kSelf, 5), PickValue(2, kSelf, 5));
  EXPECT_NE(PickValue(1, kSelf, 5), PickValue(1, kSelf, 6));
  EXPECT_NE(PickValue(1, kSelf, 5), PickValue(1, ecs::AssignedStableId(1001), 5));
  EXPECT_NE(PickValue(1, ecs::StableId{1, 5}, 5), PickValue(1, ecs::StableId{2, 5}, 5));
}

TEST(MindChoice, ScoresSummingToNothingPickTheFirst) {
  // With min_score below 0 the listed scores can sum to 0 or less: entry 0, no draw.
  MindRows rows = Plain();
  rows.min_score = -1000000;
  rows.cost_per_m = 65536;
  const Mood mood;
  for (std::uint64_t now = 1; now < 50; ++now) {
    Choice choice;
    ChooseAdvert(rows, Sorted({Offer(1, 100, 1), Offer(2, 100, 3)}), kSelf, {}, kFull, mood, 5, now, choice);
    ASSERT_EQ(choice.why_count, 2);
    EXPECT_EQ(choice.why_score[0], 100 - 65536);
    EXPECT_EQ(choice.target, ecs::AssignedStableId(1));
  }
}

TEST(MindSchedule, CadenceByLevel) {
  const MindRows rows = CompileMinds(*CurrentMinds()).rows;
  struct Case {
    std::uint16_t every;
    int level;  // -1: no Level
    std::uint32_t cadence;
  };
  const Case cases[] = {{0, 0, 64}, {0, 1, 128}, {0, 2, 512}, {0, 3, 0}, {0, 7, 0},
                        {0, 255, 64}, {0, -1, 64}, {10, 3, 10}, {10, -1, 10}};
  for (const Case& c : cases) {
    const std::uint8_t level = static_cast<std::uint8_t>(c.level);
    EXPECT_EQ(internal::Cadence(rows, c.every, c.level < 0 ? nullptr : &level), c.cadence) << c.level;
  }
  MindRows none = rows;
  none.think_every_by_level.clear();
  const std::uint8_t far = 3;
  EXPECT_EQ(internal::Cadence(none, 0, &far), 64u);
}

TEST(MindSchedule, FirstThinkAndShorterCadence) {
  internal::Scratch scratch;
  scratch.rows = CompileMinds(*CurrentMinds()).rows;
  const DriveInputs inputs;
  const Temperament temperament;
  struct Case {
    std::uint64_t lo;
    bool thinks;
    std::uint64_t next;
  };
  // now 1000, level 0 (64 ticks)
  const Case cases[] = {{128, true, 1064}, {130, false, 1002}, {191, false, 1063}};
  const std::uint8_t level0 = 0;
  for (const Case& c : cases) {
    Mood mood;
    Thinker thinker;
    Choice choice;
    const bool thought = internal::ThinkOne(scratch, 1000, 0, &level0, ecs::StableId{1, c.lo}, {}, inputs, temperament,
                                            mood, thinker, choice);
    EXPECT_EQ(thought, c.thinks) << c.lo;
    EXPECT_EQ(thinker.next_tick, c.next) << c.lo;
    EXPECT_EQ(mood.settled_tick, 1000u);
    EXPECT_EQ(choice.tick, c.thinks ? 1000u : 0u);
  }
  // From level 2 (512) to level 0: next_tick more than 64 ahead is pulled in.
  const std::uint8_t level2 = 2;
  Mood mood;
  Thinker thinker;
  Choice choice;
  internal::ThinkOne(scratch, 1000, 0, &level2, ecs::StableId{1, 700}, {}, inputs, temperament, mood, thinker, choice);
  EXPECT_EQ(thinker.next_tick, 1000u + 700 % 512);
  internal::ThinkOne(scratch, 1001, 0, &level0, ecs::StableId{1, 700}, {}, inputs, temperament, mood, thinker, choice);
  EXPECT_EQ(thinker.next_tick, 1001u + 700 % 64);
  // Level 3 does not think; every 10 does, whatever the level.
  const std::uint8_t level3 = 3;
  Thinker off;
  EXPECT_FALSE(internal::ThinkOne(scratch, 1000, 0, &level3, ecs::StableId{1, 0}, {}, inputs, temperament, mood, off,
                                  choice));
  EXPECT_EQ(off.next_tick, 0u);
  Thinker ten{0, 10};
  int thinks = 0;
  for (std::uint64_t now = 1000; now < 1100; ++now) {
    thinks += internal::ThinkOne(scratch, now, 0, &level3, ecs::StableId{1, 0}, {}, inputs, temperament, mood, ten,
                                 choice);
  }
  EXPECT_EQ(thinks, 10);
}

}  // namespace
}  // namespace kemlin::mind
