#include "engine/physics/internal/reader_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kemlin::physics {
namespace {

// Writers change two values together; readers must never see them apart, and a writer
// must never run beside a reader.
TEST(StripedLock, ReadersNeverSeeAHalfDoneWrite) {
  StripedLock lock;
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::atomic<int> inside{0};
  std::atomic<int> torn{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        SharedGuard guard(lock);
        inside.fetch_add(1);
        if (first != second) torn.fetch_add(1);
        inside.fetch_sub(1);
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::lock_guard guard(lock);
        if (inside.load() != 0) torn.fetch_add(1);
        ++first;
        std::this_thread::yield();
        ++second;
      }
    });
  }
  threads[8].join();
  threads[9].join();
  stop.store(true);
  for (int t = 0; t < 8; ++t) threads[t].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, 4000);
  EXPECT_EQ(second, 4000);
}

}  // namespace
}  // namespace kemlin::physics
