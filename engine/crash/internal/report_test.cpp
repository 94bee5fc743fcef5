#include "engine/crash/internal/report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace kemlin::crash::internal {
namespace {

// A crash copying the scope while changes go on must see one whole published scope.
TEST(ScopeSnapshot, HeldCopySurvivesLaterChanges) {
  ScopeClear();
  ScopeSetTag("race", "one");
  ScopeSetContext("probe", "{\"n\":1}");
  {
    const ScopeSnapshot held;
    // More changes than there are spare copies: each must publish elsewhere.
    for (const char* value : {"two", "three", "four", "five", "six"}) ScopeSetTag("race", value);
    ScopeSetContext("probe", "{\"n\":2}");
    EXPECT_EQ(held.tags(), "\"race\":\"one\"");
    EXPECT_NE(held.rest().find("\"probe\":{\"n\":1}"), std::string_view::npos) << held.rest();

    const ScopeSnapshot fresh;
    EXPECT_EQ(fresh.tags(), "\"race\":\"six\"");
    EXPECT_NE(fresh.rest().find("\"probe\":{\"n\":2}"), std::string_view::npos) << fresh.rest();
  }
  ScopeClear();
  const ScopeSnapshot cleared;
  EXPECT_TRUE(cleared.tags().empty());
}

// One writer republishes a tag whose value is a run of one letter; readers must never see
// a value of mixed letters or the wrong length.
TEST(ScopeSnapshot, ReadersNeverSeeAHalfWrittenCopy) {
  ScopeClear();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 4000; ++i) {
      const auto length = static_cast<std::size_t>(1 + i % 64);
      ScopeSetTag("run", std::string(length, static_cast<char>('a' + i % 26)));
    }
    done = true;
  });
  int torn = 0;
  int seen = 0;
  auto read = [&] {
    const ScopeSnapshot snapshot;
    const std::string_view tags = snapshot.tags();
    if (tags.empty()) return;
    ++seen;
    const std::string_view prefix = "\"run\":\"";
    if (!tags.starts_with(prefix) || !tags.ends_with('"')) {
      ++torn;
      return;
    }
    const std::string_view value = tags.substr(prefix.size(), tags.size() - prefix.size() - 1);
    if (value.find_first_not_of(value.front()) != std::string_view::npos) ++torn;
  };
  while (!done) read();
  writer.join();
  read();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(seen, 0);
  ScopeClear();
}

}  // namespace
}  // namespace kemlin::crash::internal
