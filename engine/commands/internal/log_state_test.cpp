#include "engine/commands/internal/log_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemlin::commands {
namespace {

CommandLog LogWithTypes(const std::vector<std::pair<std::string, std::size_t>>& types) {
  CommandLog log;
  for (const auto& [name, size] : types) RegisterType(log, name, size);
  return log;
}

TEST(CommandLogState, RoundTripMapsNamesToThisRunsIds) {
  CommandLog saved = LogWithTypes({{"intent", 32}, {"possess", 24}, {"body", 16}});
  for (int i = 0; i < 3; ++i) Seal(saved);
  const std::uint8_t possess[24] = {9, 8, 7};
  const std::uint8_t body[16] = {0x80};
  ASSERT_TRUE(Post(saved, FindType(saved, "possess"), {2, 3}, possess, 24));
  ASSERT_TRUE(Post(saved, FindType(saved, "body"), {1, 3}, body, 16));
  const std::vector<std::uint8_t> bytes = EncodeLogState(saved);

  // Another run registered the types in another order.
  CommandLog restored = LogWithTypes({{"body", 16}, {"possess", 24}, {"intent", 32}});
  std::uint32_t tick = 0;
  std::vector<CommandRecord> pending;
  ASSERT_EQ(DecodeLogState(bytes, restored, tick, pending), "");
  EXPECT_EQ(tick, 3u);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].type, FindType(restored, "possess"));
  EXPECT_EQ(pending[1].type, FindType(restored, "body"));
  for (std::size_t i = 0; i < 2; ++i) {
    CommandRecord want = saved.pending[i];
    want.type = pending[i].type;
    EXPECT_EQ(pending[i], want) << i;
  }
}

TEST(CommandLogState, RefusesBytesItCannotTrust) {
  CommandLog saved = LogWithTypes({{"possess", 2}});
  const std::uint8_t payload[2] = {1, 2};
  ASSERT_TRUE(Post(saved, 1, {1, 1}, payload, 2));
  const std::vector<std::uint8_t> good = EncodeLogState(saved);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    CommandLog log;
    const char* error;
  };
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<std::uint8_t> long_payload = good;
  ASSERT_EQ(long_payload.size(), 8u + 2 + 7 + 4 + 2 + 16 + 32);
  long_payload[long_payload.size() - 3] = 1;  // a byte past the 2-byte payload
  std::vector<std::uint8_t> huge_count = good;
  huge_count[4] = 0xFF;
  huge_count[7] = 0xFF;
  std::vector<std::uint8_t> no_issuer = good;
  std::fill(no_issuer.begin() + 8 + 2 + 7 + 4 + 2, no_issuer.begin() + 8 + 2 + 7 + 4 + 2 + 16, 0);
  const Case cases[] = {
      {"empty", {}, LogWithTypes({{"possess", 2}}), "command log state: truncated header"},
      {"truncated record", truncated, LogWithTypes({{"possess", 2}}), "command log state: truncated record"},
      {"trailing byte", trailing, LogWithTypes({{"possess", 2}}), "command log state: bytes after the last record"},
      {"type this run lacks", good, LogWithTypes({{"intent", 32}}),
       "command log state: command type \"possess\" is not registered"},
      {"payload past the type's size", long_payload, LogWithTypes({{"possess", 2}}),
       "command log state: payload longer than its type's"},
      {"count past the end", huge_count, LogWithTypes({{"possess", 2}}),
       "command log state: record count past the end"},
      {"zero issuer", no_issuer, LogWithTypes({{"possess", 2}}), "command log state: record without issuer"},
  };
  for (const Case& c : cases) {
    std::uint32_t tick = 77;
    std::vector<CommandRecord> pending(1);
    EXPECT_EQ(DecodeLogState(c.bytes, c.log, tick, pending), c.error) << c.what;
    EXPECT_EQ(tick, 77u) << c.what;
    EXPECT_EQ(pending.size(), 1u) << c.what;
  }
}

}  // namespace
}  // namespace kemlin::commands
