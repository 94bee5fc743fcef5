#include "engine/render/memory_budget/api/memory_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/log/api/log.h"

namespace kemlin::render {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// Answers from a script, then "no value" (a failing query after successes is skipped).
struct Script {
  std::mutex mutex;
  std::deque<std::optional<MemoryBudgetSample>> answers;
  int asked = 0;
  MemoryBudgetQuery Query() {
    return [this]() -> std::optional<MemoryBudgetSample> {
      std::lock_guard lock(mutex);
      ++asked;
      if (answers.empty()) return std::nullopt;
      std::optional<MemoryBudgetSample> answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
  int Asked() {
    std::lock_guard lock(mutex);
    return asked;
  }
};

MemoryBudgetSample Percent(std::uint64_t percent) { return {percent * 10 * kMiB, 1000 * kMiB}; }

bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Runs a monitor over the script until it asked `queries` times, then stops it; returns
// the monitor's log lines.
std::vector<std::string> RunScript(Script& script, int queries, GpuMemoryBudget* last = nullptr) {
  testing::internal::CaptureStderr();
  {
    std::shared_ptr<MemoryBudgetMonitor> monitor = StartMemoryBudgetMonitor(script.Query(), 1, true);
    EXPECT_TRUE(WaitFor([&] { return script.Asked() >= queries; }));
    if (last != nullptr) *last = monitor->Latest();
  }
  log::FlushLog();
  const std::string text = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (std::size_t at = text.find("gpu memory budget: "); at != std::string::npos;
       at = text.find("gpu memory budget: ", at + 1)) {
    const std::size_t line_start = text.rfind('\n', at);
    const std::size_t end = text.find('\n', at);
    const std::string head = text.substr(line_start == std::string::npos ? 0 : line_start, at - line_start);
    const std::string level = head.find("LOG_WARNING") != std::string::npos ? "W " : "I ";
    lines.push_back(level + text.substr(at + 19, end - at - 19));
  }
  return lines;
}

TEST(MemoryBudgetMonitor, WarnsOncePerExcursionAndNotesTheWayBack) {
  Script script;
  for (std::uint64_t p : {85, 92, 85, 79, 91, 90, 80}) script.answers.push_back(Percent(p));
  GpuMemoryBudget last;
  const std::vector<std::string> lines = RunScript(script, 9, &last);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "I 850 MiB used of 1000 MiB (85%)",
                       "W 920 MiB used of 1000 MiB (92%): near the budget, the OS may page GPU memory mid-frame",
                       "I back to 790 MiB used of 1000 MiB (79%)",
                       "W 910 MiB used of 1000 MiB (91%): near the budget, the OS may page GPU memory mid-frame",
                       "I peak 920 MiB used, budget now 1000 MiB (7 readings)",
                   }));
  EXPECT_EQ(last.readings, 7u) << "failing queries after successes are skipped";
  EXPECT_EQ(last.used_bytes, 800 * kMiB);
  EXPECT_EQ(last.peak_bytes, 920 * kMiB);
}

TEST(MemoryBudgetMonitor, FirstReadingNearTheBudgetLogsBothLines) {
  Script script;
  script.answers.push_back(MemoryBudgetSample{3000 * kMiB, 3300 * kMiB});
  script.answers.push_back(MemoryBudgetSample{1'073'741'823, 0});
  script.answers.push_back(Percent(90));
  GpuMemoryBudget last;
  const std::vector<std::string> lines = RunScript(script, 4, &last);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "I 3000 MiB used of 3300 MiB (91%)");
  EXPECT_EQ(lines[1], "W 3000 MiB used of 3300 MiB (91%): near the budget, the OS may page GPU memory mid-frame");
  EXPECT_EQ(lines[2], "I back to 1023 MiB used of 0 MiB (0%)") << "a budget of 0 gives 0% and counts the reading";
  EXPECT_EQ(lines.back(), "I peak 3000 MiB used, budget now 1000 MiB (3 readings)");
  EXPECT_EQ(last.readings, 3u);
}

TEST(MemoryBudgetMonitor, ExactlyNinetyPercentWarnsAndExactlyEightyIsNotBack) {
  Script script;
  for (std::uint64_t p : {50, 90, 80, 85, 90}) script.answers.push_back(Percent(p));
  const std::vector<std::string> lines = RunScript(script, 7);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "I 500 MiB used of 1000 MiB (50%)",
                       "W 900 MiB used of 1000 MiB (90%): near the budget, the OS may page GPU memory mid-frame",
                       "I peak 900 MiB used, budget now 1000 MiB (5 readings)",
                   }));
}

TEST(MemoryBudgetMonitor, ADeviceWithoutABudgetIsAskedOnce) {
  Script script;
  script.answers = {std::nullopt, Percent(50), Percent(50)};
  GpuMemoryBudget last{1, 1, 1, 1};
  const std::vector<std::string> lines = RunScript(script, 1, &last);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(script.Asked(), 1) << "no more questions";
  EXPECT_EQ(lines, std::vector<std::string>{"I not reported by this device"}) << "and no summary";
  EXPECT_EQ(last.readings, 0u);
  EXPECT_EQ(last.peak_bytes, 0u);

  Script gaps;
  gaps.answers = {Percent(10), std::nullopt, Percent(20)};
  const std::vector<std::string> counted = RunScript(gaps, 4, &last);
  EXPECT_EQ(last.readings, 2u);
  EXPECT_EQ(counted.back(), "I peak 200 MiB used, budget now 1000 MiB (2 readings)");
}

TEST(MemoryBudgetMonitor, StoppingInTheMiddleOfAWaitSumsUpPromptly) {
  Script script;
  script.answers = {Percent(40)};
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  {
    std::shared_ptr<MemoryBudgetMonitor> monitor = StartMemoryBudgetMonitor(script.Query(), 3'600'000, true);
    ASSERT_TRUE(WaitFor([&] { return monitor->Latest().readings == 1; }));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  log::FlushLog();
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(text.find("gpu memory budget: peak 400 MiB used, budget now 1000 MiB (1 readings)"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace kemlin::render
