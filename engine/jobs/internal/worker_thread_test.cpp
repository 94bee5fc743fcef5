#include "engine/jobs/api/worker_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kemlin::jobs {
namespace {

using namespace std::chrono_literals;

std::uint32_t ThisThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// Waits until the thread sleeps in the kernel; the posting thread's only sleep here is
// its wait for the posted work, so the work can tell that the wait has begun.
void WaitUntilAsleep(std::uint32_t thread) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
  for (;;) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    const std::size_t name_end = stat.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S') return;
    std::this_thread::sleep_for(100us);
  }
}

TEST(WorkerThreadTest, PostAfterPostRunsInOrderAndWaitMeasures) {
  WorkerThread::Ptr thread;
  WorkerThread::Start(thread);
  EXPECT_EQ(thread->WaitPosted(), 0.0);  // nothing posted
  std::vector<int> ran;
  std::atomic<bool> first_running{false};
  thread->Post([&] {
    first_running = true;
    std::this_thread::sleep_for(20ms);
    ran.push_back(1);
  });
  // The second post waits until the first work has finished.
  thread->Post([&] { ran.push_back(2); });
  EXPECT_TRUE(first_running.load());
  thread->WaitPosted();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  // The work ends 20 ms after the poster has begun to wait, however late that is, so the
  // wait measures at least 20 ms and never more than the call took.
  const std::uint32_t poster = ThisThreadId();
  thread->Post([poster] {
    WaitUntilAsleep(poster);
    std::this_thread::sleep_for(20ms);
  });
  const auto called = std::chrono::steady_clock::now();
  const double waited = thread->WaitPosted();
  const double call_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - called).count();
  EXPECT_GE(waited, 20.0);
  EXPECT_LE(waited, call_ms);
  WorkerThread::Stop(thread);
  EXPECT_EQ(thread, nullptr);
}

TEST(WorkerThreadTest, OnlyTheLastPosterWaits) {
  WorkerThread::Ptr thread;
  WorkerThread::Start(thread);
  std::atomic<bool> release{false};
  thread->Post([&] {
    while (!release) std::this_thread::sleep_for(100us);
  });
  double other_waited = -1;
  std::thread([&] { other_waited = thread->WaitPosted(); }).join();
  EXPECT_EQ(other_waited, 0.0);
  release = true;
  thread->WaitPosted();
  WorkerThread::Stop(thread);
}

// A second thread posting while the first poster's work still waits in the slot must not
// replace it: both pieces of work run.
TEST(WorkerThreadTest, SecondPosterNeverOverwritesPendingWork) {
  WorkerThread::Ptr thread;
  WorkerThread::Start(thread);
  std::atomic<int> ran{0};
  for (int round = 0; round < 50; ++round) {
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
      posters.emplace_back([&] { thread->Post([&] { ++ran; }); });
    }
    for (auto& poster : posters) poster.join();
  }
  WorkerThread::Stop(thread);
  EXPECT_EQ(ran.load(), 200);
}

TEST(WorkerThreadTest, StopWaitsForRunningWork) {
  WorkerThread::Ptr thread;
  WorkerThread::Start(thread);
  std::atomic<bool> finished{false};
  thread->Post([&] {
    std::this_thread::sleep_for(20ms);
    finished = true;
  });
  WorkerThread::Stop(thread);
  EXPECT_TRUE(finished.load());

  WorkerThread::Ptr idle;
  WorkerThread::Start(idle);
  WorkerThread::Stop(idle);
  EXPECT_EQ(idle, nullptr);
}

TEST(WorkerThreadTest, WorkMayPostToItsOwnThread) {
  WorkerThread::Ptr thread;
  WorkerThread::Start(thread);
  std::atomic<int> ran{0};
  thread->Post([&] {
    ++ran;
    thread->Post([&] { ++ran; });
  });
  WorkerThread::Stop(thread);  // waits for the work posted from inside, too
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace kemlin::jobs
