#include "engine/platform/api/startup_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kemlin::platform {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(StartupClock, LauncherValueMustBeAWholeRecentNumber) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> parsed;
  };
  const Case cases[] = {
      {"1700000000000000000", 1700000000000000000},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"12a4", std::nullopt},
      {std::string(32, '1'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLaunchNs(c.text), c.parsed) << "'" << c.text << "'";

  const std::int64_t start = 1700000000 * kSecond;
  struct Origin {
    std::optional<std::int64_t> launcher;
    std::int64_t origin;
  };
  const Origin origins[] = {
      {std::nullopt, start},
      {start - 60 * kSecond, start - 60 * kSecond},
      {start - 60 * kSecond - 1, start},
      {start, start},
      {start + 1, start},
      {-5, start},
      {INT64_MIN, start},  // the gap would overflow a signed subtraction
  };
  for (const Origin& o : origins) EXPECT_EQ(ChooseOrigin(start, o.launcher), o.origin);
  EXPECT_EQ(ChooseOrigin(INT64_MAX, INT64_MIN), INT64_MAX);
}

TEST(StartupClock, MilestonesKeepTheirFirstMarkAndFormTheTimeline) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  testing::ResetStartupClock(now - 2 * kSecond, now - 3 * kSecond);
  testing::SetMark(Milestone::Main, now - 2 * kSecond + 500'000'000);
  MarkMilestone(Milestone::Window);
  const std::optional<double> window = MilestoneMs(Milestone::Window);
  ASSERT_TRUE(window);
  MarkMilestone(Milestone::Window);
  EXPECT_EQ(MilestoneMs(Milestone::Window), window);
  EXPECT_FALSE(MilestoneMs(Milestone::Device));
  EXPECT_DOUBLE_EQ(LauncherMs(), 1000.0);
  const std::string timeline = Timeline();
  EXPECT_EQ(timeline.rfind("launcher 1000 ms, main 1500 ms, window ", 0), 0u) << timeline;
  EXPECT_EQ(timeline.find("device"), std::string::npos);

  testing::ResetStartupClock(now, now);
  EXPECT_EQ(Timeline(), "") << "no launcher entry and nothing reached";
}

TEST(StartupClock, PlayableAfterThirtyGoodFramesFollowingTheFirstFrame) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, bool>> frames;  // {ms, busy}
    bool first_frame;
    bool playable;
  };
  auto good = [](int count) { return std::vector<std::pair<double, bool>>(count, {16.0, false}); };
  auto join = [](std::vector<std::pair<double, bool>> a, const std::vector<std::pair<double, bool>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"thirty good frames", good(30), true, true},
      {"twenty-nine", good(29), true, false},
      {"exactly 100 ms counts", std::vector<std::pair<double, bool>>(30, {100.0, false}), true, true},
      {"a slow frame restarts", join(join(good(29), {{100.5, false}}), good(29)), true, false},
      {"a busy frame restarts", join(join(good(29), {{1.0, true}}), good(29)), true, false},
      {"before the first frame nothing counts", good(40), false, false},
  };
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  for (const Case& c : cases) {
    testing::ResetStartupClock(now - kSecond, now - kSecond);
    if (c.first_frame) testing::SetMark(Milestone::FirstFrame, now - kSecond / 2);
    for (const auto& [ms, busy] : c.frames) NoteFrame(ms, busy);
    EXPECT_EQ(MilestoneMs(Milestone::Playable).has_value(), c.playable) << c.name;
  }
}

}  // namespace
}  // namespace kemlin::platform
