#include "engine/jobs/api/task.h"

#include "engine/io/api/reader.h"
#include "engine/jobs/api/read_file_task.h"
#include "engine/jobs/internal/scheduler.h"
#include "engine/jobs/internal/test_pool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kemlin::jobs {
namespace {

using namespace std::chrono_literals;

Task<int> Add(int a, int b) { co_return a + b; }

Task<int> Throws() {
  throw std::runtime_error("boom");
  co_return 0;
}

TEST(TickQueueTest, SpawnRunsUntilFirstSuspension) {
  TickQueue queue;
  queue.Spawn(Task<void>());
  EXPECT_EQ(queue.Alive(), 0);
  EXPECT_EQ(queue.InFlight(), 0);

  int result = 0;
  bool caught = false;
  auto immediate = [&]() -> Task<void> {
    result = co_await Add(2, 3);
    try {
      co_await Throws();
    } catch (const std::runtime_error&) {
      caught = true;
    }
  };
  queue.Spawn(immediate());
  // Finished and freed before Spawn returned.
  EXPECT_EQ(result, 5);
  EXPECT_TRUE(caught);
  EXPECT_EQ(queue.Alive(), 0);
  EXPECT_EQ(queue.InFlight(), 0);

  int steps = 0;
  auto two_ticks = [&]() -> Task<void> {
    ++steps;
    co_await NextTick{};
    ++steps;
  };
  queue.Spawn(two_ticks());
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(queue.Alive(), 1);
  EXPECT_EQ(queue.InFlight(), 0);
  EXPECT_EQ(queue.Drain(true), 1u);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(queue.Alive(), 0);
}

// B files itself first, A only after a job: the drain still resumes them in spawn order.
TEST(TickQueueTest, DrainResumesInSpawnOrderWhateverThePostingOrder) {
  auto pool = MakePool(2);
  for (int round = 0; round < 20; ++round) {
    TickQueue queue;
    std::vector<char> order;
    auto a = [&]() -> Task<void> {
      co_await ContinueOn{pool.get()};
      std::this_thread::sleep_for(1ms);
      co_await NextTick{};
      order.push_back('A');
    };
    auto b = [&]() -> Task<void> {
      co_await NextTick{};
      order.push_back('B');
    };
    queue.Spawn(a());
    queue.Spawn(b());
    EXPECT_EQ(queue.Drain(true), 2u);
    EXPECT_EQ(order, (std::vector<char>{'A', 'B'}));
  }
}

TEST(TickQueueTest, DrainWithoutWaitTakesOnlyWhatIsFiled) {
  auto pool = MakePool(1);
  TickQueue queue;
  std::atomic<bool> release{false};
  bool applied = false;
  auto busy = [&]() -> Task<void> {
    co_await ContinueOn{pool.get()};
    while (!release) std::this_thread::sleep_for(100us);
    co_await NextTick{};
    applied = true;
  };
  queue.Spawn(busy());
  EXPECT_EQ(queue.Drain(false), 0u);
  EXPECT_EQ(queue.InFlight(), 1);
  release = true;
  EXPECT_EQ(queue.Drain(true), 1u);
  EXPECT_TRUE(applied);
}

TEST(TickQueueTest, DestroyingTheQueueDestroysFiledCoroutinesUnresumed) {
  struct Witness {
    bool* destroyed;
    ~Witness() { *destroyed = true; }
  };
  bool destroyed = false;
  bool resumed = false;
  {
    TickQueue queue;
    auto filed = [&]() -> Task<void> {
      Witness witness{&destroyed};
      co_await NextTick{};
      resumed = true;
    };
    queue.Spawn(filed());
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(resumed);
}

TEST(TaskDeathTest, MisuseEndsTheProcess) {
  EXPECT_DEATH(
      {
        TickQueue queue;
        auto awaits_empty = []() -> Task<void> { co_await Task<int>(); };
        queue.Spawn(awaits_empty());
      },
      "jobs::Task: awaited an empty task");
  EXPECT_DEATH(
      {
        auto outside = []() -> Task<void> { co_await NextTick{}; };
        Task<void> task = outside();
        task.Release().resume();
      },
      "jobs::NextTick: not inside a TickQueue::Spawn coroutine \\(or inside WhenAll\\)");
}

// A reader over pread that completes on its own thread, as the io readers do.
class FakeReader final : public io::Reader {
 public:
  ~FakeReader() override { WaitAll(); }
  io::FileId Open(std::string_view path) override {
    const int fd = ::open(std::string(path).c_str(), O_RDONLY);
    return fd < 0 ? 0 : static_cast<io::FileId>(fd + 1);
  }
  void Close(io::FileId file) override {
    if (file) ::close(static_cast<int>(file) - 1);
  }
  void Submit(std::span<const io::Request> requests) override {
    for (const io::Request& request : requests) {
      threads_.emplace_back([request] {
        const ssize_t got = pread(static_cast<int>(request.file) - 1, request.dst, request.size,
                                  static_cast<off_t>(request.offset));
        request.callback(request.user, {request.tag, got == static_cast<ssize_t>(request.size)});
      });
    }
  }
  std::uint64_t Poll(std::vector<io::Completion>&, std::uint8_t) override { return 0; }
  void WaitAll() override {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }
  std::uint64_t Pending() const override { return 0; }
  std::string_view Name() const override { return "fake"; }

 private:
  std::vector<std::thread> threads_;
};

TEST(ReadFileTaskTest, ContentOrNoValue) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kemlin_jobs_read_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto text = dir / "text.bin";
  const auto empty = dir / "empty.bin";
  const auto huge = dir / "huge.bin";
  std::ofstream(text, std::ios::binary) << "landed bytes";
  std::ofstream(empty, std::ios::binary).flush();
  {
    // Sparse: takes no room on disk.
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{0x1'0000'0000}), 0);
    ::close(fd);
  }
  auto pool = MakePool(2);
  FakeReader reader;
  struct Case {
    std::filesystem::path path;
    bool has_value;
    std::string content;
  };
  const std::vector<Case> cases = {{text, true, "landed bytes"},
                                   {empty, true, ""},
                                   {dir / "missing.bin", false, ""},
                                   {huge, false, ""}};
  for (Scheduler* scheduler : {static_cast<Scheduler*>(nullptr), pool.get()}) {
    for (const Case& c : cases) {
      TickQueue queue;
      std::optional<std::vector<std::byte>> got;
      bool finished = false;
      auto read = [&]() -> Task<void> {
        got = co_await ReadFileTask(reader, c.path.string(), scheduler);
        co_await NextTick{};
        finished = true;
      };
      queue.Spawn(read());
      queue.Drain(true);
      ASSERT_TRUE(finished) << c.path;
      ASSERT_EQ(got.has_value(), c.has_value) << c.path;
      if (got) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->data()), got->size()), c.content);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kemlin::jobs
