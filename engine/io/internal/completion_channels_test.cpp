#include "engine/io/internal/completion_channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "engine/jobs/api/wait.h"

namespace kemlin::io {
namespace {

// Counts this thread's lock acquisitions while it lives.
class LockCounter {
 public:
  LockCounter() { jobs::SetThreadLockCounter(&count_); }
  ~LockCounter() { jobs::SetThreadLockCounter(nullptr); }
  std::uint64_t count() const { return count_.load(); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

TEST(CompletionChannels, OverflowKeepsEveryCompletionAndReturnsItLast) {
  auto channels = std::make_unique<CompletionChannels>();
  const LockCounter locks;
  const std::uint64_t total = CompletionChannels::kRingCells + 1;
  for (std::uint64_t tag = 0; tag < total; ++tag) channels->Push(5, {tag, tag % 3 == 0});
  EXPECT_EQ(locks.count(), 1u);  // only the push that overflowed took the lock

  std::vector<Completion> out{{999, true}};  // Drain appends, never replaces
  EXPECT_EQ(channels->Drain(5, out), total);
  ASSERT_EQ(out.size(), total + 1);
  EXPECT_EQ(out[0].tag, 999u);
  for (std::uint64_t tag = 0; tag < total; ++tag) {
    EXPECT_EQ(out[tag + 1].tag, tag);
    EXPECT_EQ(out[tag + 1].ok, tag % 3 == 0);
  }
  EXPECT_EQ(locks.count(), 2u);
  // The overflow was emptied: the next drain finds nothing and takes no lock.
  EXPECT_EQ(channels->Drain(5, out), 0u);
  EXPECT_EQ(locks.count(), 2u);
}

TEST(CompletionChannels, ChannelsAreIndependent) {
  auto channels = std::make_unique<CompletionChannels>();
  const LockCounter locks;
  channels->Push(3, {30, true});
  channels->Push(7, {70, false});
  std::vector<Completion> out;
  EXPECT_EQ(channels->Drain(2, out), 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(locks.count(), 0u);
  EXPECT_EQ(channels->Drain(3, out), 1u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].tag, 30u);
  EXPECT_EQ(channels->Drain(7, out), 1u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].tag, 70u);
  EXPECT_FALSE(out[1].ok);
}

// Producers outrun the ring while several pollers drain the same channel: every
// completion comes out exactly once.
TEST(CompletionChannels, ConcurrentPushAndDrainLoseNothing) {
  auto channels = std::make_unique<CompletionChannels>();
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr std::uint64_t kPerProducer = 20000;
  std::atomic<int> producing{kProducers};
  std::vector<std::vector<Completion>> drained(kConsumers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (std::uint64_t i = 0; i < kPerProducer; ++i) {
        channels->Push(1, {static_cast<std::uint64_t>(p) * kPerProducer + i, true});
      }
      producing.fetch_sub(1);
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      while (producing.load() > 0) channels->Drain(1, drained[c]);
      channels->Drain(1, drained[c]);
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::uint64_t> tags;
  for (const auto& list : drained) {
    for (const Completion& completion : list) tags.push_back(completion.tag);
  }
  std::sort(tags.begin(), tags.end());
  ASSERT_EQ(tags.size(), kProducers * kPerProducer);
  for (std::uint64_t i = 0; i < tags.size(); ++i) ASSERT_EQ(tags[i], i);
}

}  // namespace
}  // namespace kemlin::io
