#include "engine/commands/api/command_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kemlin::commands {
namespace {

constexpr ecs::StableId kIssuer{0x8000000000000001ull, 7};

TEST(CommandLogRegistry, NewLogHoldsOnlyTheEmptyType) {
  CommandLog log;
  ASSERT_EQ(log.names.size(), 1u);
  EXPECT_EQ(log.names[0], "");
  EXPECT_EQ(log.payload_sizes[0], 0);
  EXPECT_EQ(RegisterType(log, "first", 4), 1);
}

TEST(CommandLogRegistry, RegistrationCases) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint16_t want;  // id expected, 0 for refused
  };
  CommandLog log;
  const Case cases[] = {
      {"", 4, 0},             // empty name
      {"big", 33, 0},         // over 32 bytes
      {"possess", 24, 1},     // first accepted type
      {"possess", 24, 1},     // same name and size: same id
      {"possess", 16, 0},     // another size: refused
      {"full", 32, 2},        // 32 bytes is allowed
      {"empty", 0, 3},        // so is 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegisterType(log, c.name, c.size), c.want) << c.name << " " << c.size;
  }
  EXPECT_EQ(log.names.size(), 4u);
  EXPECT_EQ(log.payload_sizes[1], 24);  // the refused re-registration changed nothing
  EXPECT_EQ(FindType(log, ""), 0);
  EXPECT_EQ(FindType(log, "never"), 0);
  EXPECT_EQ(FindType(log, "possess"), 1);
  EXPECT_EQ(FindType(log, "possessX"), 0);
  // Names are byte texts, not C strings.
  const std::string with_nul("po\0ss", 5);
  const std::uint16_t id = RegisterType(log, with_nul, 1);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(FindType(log, with_nul), id);
  EXPECT_EQ(FindType(log, "po"), 0);
}

TEST(CommandLogPost, RefusedPostsLeavePendingUnchanged) {
  CommandLog log;
  const std::uint16_t type = RegisterType(log, "possess", 3);
  const std::uint8_t payload[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    std::uint16_t type;
    ecs::StableId issuer;
    std::size_t length;
  };
  const Case cases[] = {
      {"type 0", 0, kIssuer, 3},
      {"type equal to the number of names", static_cast<std::uint16_t>(log.names.size()), kIssuer, 3},
      {"short payload", type, kIssuer, 2},
      {"long payload", type, kIssuer, 4},
      {"zero issuer", type, ecs::StableId{}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Post(log, c.type, c.issuer, payload, c.length)) << c.what;
    EXPECT_TRUE(log.pending.empty()) << c.what;
  }
  EXPECT_TRUE(Post(log, type, kIssuer, payload, 3));
  EXPECT_EQ(log.pending.size(), 1u);
}

TEST(CommandLogPost, RecordCarriesTickAuxZeroAndZeroTail) {
  CommandLog log;
  const std::uint16_t type = RegisterType(log, "t", 5);
  Seal(log);
  Seal(log);
  std::uint8_t payload[kPayloadBytes];
  std::memset(payload, 0xAB, sizeof(payload));
  ASSERT_TRUE(Post(log, type, kIssuer, payload, 5));
  const CommandRecord& record = log.pending.back();
  EXPECT_EQ(record.tick, 2u);
  EXPECT_EQ(record.type, type);
  EXPECT_EQ(record.aux, 0);
  EXPECT_EQ(record.issuer, kIssuer);
  for (std::size_t i = 0; i < kPayloadBytes; ++i) EXPECT_EQ(record.payload[i], i < 5 ? 0xAB : 0) << i;
}

TEST(CommandLogSeal, EmptySealClearsSealedAndCounts) {
  CommandLog log;
  const std::uint16_t type = RegisterType(log, "t", 0);
  ASSERT_TRUE(Post(log, type, kIssuer, nullptr, 0));
  Seal(log);
  EXPECT_EQ(log.sealed.size(), 1u);
  Seal(log);
  EXPECT_TRUE(log.sealed.empty());
  EXPECT_TRUE(log.pending.empty());
  EXPECT_EQ(log.tick, 2u);
}

// Posts two records in both orders; the sealed list must start with `first`.
void ExpectSealOrder(const CommandRecord& first, const CommandRecord& second) {
  for (int flip = 0; flip < 2; ++flip) {
    CommandLog log;
    log.pending = flip == 0 ? std::vector<CommandRecord>{first, second} : std::vector<CommandRecord>{second, first};
    Seal(log);
    ASSERT_EQ(log.sealed.size(), 2u);
    EXPECT_EQ(log.sealed[0], first) << "flip " << flip;
    EXPECT_EQ(log.sealed[1], second) << "flip " << flip;
  }
}

TEST(CommandLogSeal, KeyOrderTable) {
  CommandRecord base;
  base.tick = 3;
  base.type = 2;
  base.issuer = {5, 5};
  struct Case {
    const char* what;
    void (*low)(CommandRecord&);
    void (*high)(CommandRecord&);
  };
  const Case cases[] = {
      {"tick", [](CommandRecord& r) { r.tick = 1; }, [](CommandRecord& r) { r.tick = 2; }},
      {"issuer hi 1 before 256 (numbers, not bytes)", [](CommandRecord& r) { r.issuer.hi = 1; },
       [](CommandRecord& r) { r.issuer.hi = 256; }},
      {"issuer lo", [](CommandRecord& r) { r.issuer.lo = 1; }, [](CommandRecord& r) { r.issuer.lo = 256; }},
      {"hi before type", [](CommandRecord& r) { r.issuer.hi = 1; r.type = 9; },
       [](CommandRecord& r) { r.issuer.hi = 2; r.type = 1; }},
      {"type", [](CommandRecord& r) { r.type = 1; }, [](CommandRecord& r) { r.type = 0x100; }},
      {"aux", [](CommandRecord& r) { r.aux = 1; }, [](CommandRecord& r) { r.aux = 0x100; }},
      {"payload 0x7F before 0x80", [](CommandRecord& r) { r.payload[0] = 0x7F; },
       [](CommandRecord& r) { r.payload[0] = 0x80; }},
      {"last payload byte", [](CommandRecord& r) { r.payload[31] = 1; }, [](CommandRecord& r) { r.payload[31] = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandRecord low = base;
    CommandRecord high = base;
    c.low(low);
    c.high(high);
    ExpectSealOrder(low, high);
  }
}

TEST(CommandLogSeal, IdenticalRecordsStayNextToEachOther) {
  CommandLog log;
  const std::uint16_t type = RegisterType(log, "t", 1);
  const std::uint8_t a = 1;
  const std::uint8_t b = 2;
  ASSERT_TRUE(Post(log, type, kIssuer, &a, 1));
  ASSERT_TRUE(Post(log, type, kIssuer, &b, 1));
  ASSERT_TRUE(Post(log, type, kIssuer, &a, 1));
  Seal(log);
  ASSERT_EQ(log.sealed.size(), 3u);
  EXPECT_EQ(log.sealed[0], log.sealed[1]);
  EXPECT_EQ(log.sealed[0].payload[0], 1);
  EXPECT_EQ(log.sealed[2].payload[0], 2);
}

TEST(CommandLogSeal, HistoryKeepsEachSealInKeyOrder) {
  CommandLog log;
  log.record_history = true;
  const std::uint16_t type = RegisterType(log, "t", 1);
  const int per_seal[] = {2, 0, 3};
  std::vector<CommandRecord> want;
  for (int count : per_seal) {
    std::vector<CommandRecord> sealed;
    for (int i = count; i > 0; --i) {
      const std::uint8_t byte = static_cast<std::uint8_t>(i);
      ASSERT_TRUE(Post(log, type, kIssuer, &byte, 1));
    }
    Seal(log);
    want.insert(want.end(), log.sealed.begin(), log.sealed.end());
    EXPECT_TRUE(std::is_sorted(log.sealed.begin(), log.sealed.end(), CommandLess));
  }
  EXPECT_EQ(log.history, want);
  EXPECT_EQ(log.history.size(), 5u);
  EXPECT_EQ(log.history[0].payload[0], 1);
  EXPECT_EQ(log.history[2].tick, 2u);
}

TEST(CommandLogSeal, RecordPostedAfterSealWaitsForTheNextOne) {
  CommandLog log;
  const std::uint16_t type = RegisterType(log, "t", 0);
  ASSERT_TRUE(Post(log, type, kIssuer, nullptr, 0));
  Seal(log);  // seal of tick 0
  ASSERT_TRUE(Post(log, type, {1, 1}, nullptr, 0));  // posted later in the same tick
  EXPECT_EQ(log.sealed.size(), 1u);
  EXPECT_EQ(log.sealed[0].issuer, kIssuer);
  Seal(log);
  ASSERT_EQ(log.sealed.size(), 1u);
  EXPECT_EQ(log.sealed[0].issuer, (ecs::StableId{1, 1}));
  EXPECT_EQ(log.sealed[0].tick, 1u);
}

TEST(CommandLogSeal, ShuffledPostingOrdersSealToIdenticalBytes) {
  std::mt19937_64 random(12345);
  std::vector<CommandRecord> records(500);
  for (CommandRecord& r : records) {
    r.tick = 4;
    r.type = static_cast<std::uint16_t>(1 + random() % 3);
    r.issuer = {1 + random() % 4, random() % 3};
    for (std::size_t i = 0; i < 4; ++i) r.payload[i] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0x7F : 0x80);
  }
  std::vector<std::uint8_t> first;
  for (int round = 0; round < 8; ++round) {
    std::shuffle(records.begin(), records.end(), random);
    CommandLog log;
    log.pending = records;
    Seal(log);
    std::vector<std::uint8_t> bytes(log.sealed.size() * sizeof(CommandRecord));
    std::memcpy(bytes.data(), log.sealed.data(), bytes.size());
    if (round == 0) {
      first = bytes;
      EXPECT_TRUE(std::is_sorted(log.sealed.begin(), log.sealed.end(), CommandLess));
    } else {
      EXPECT_EQ(bytes, first) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace kemlin::commands
