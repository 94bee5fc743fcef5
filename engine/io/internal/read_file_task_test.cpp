#include "engine/io/api/read_file_task.h"

#include "engine/io/api/reader.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/task.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kemlin::io {
namespace {

// A world with the jobs module imported through its registration, for its frame pool.
class JobsWorld {
 public:
  explicit JobsWorld(std::int32_t threads) {
    world_.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
    world_.set(jobs::PoolSettings{threads, nullptr, false});
    const plugin::ImportFunction import = plugin::FindImport("kemlin::jobs::JobsModule");
    EXPECT_NE(import, nullptr);
    if (import != nullptr) import(world_);
  }
  jobs::Scheduler* scheduler() const {
    const jobs::Jobs* found = world_.get<jobs::Jobs>();
    return found != nullptr ? found->scheduler : nullptr;
  }

 private:
  kecs::world world_;
};

// A reader over pread that completes on its own thread, as the io readers do.
class FakeReader final : public Reader {
 public:
  ~FakeReader() override { WaitAll(); }
  FileId Open(std::string_view path) override {
    const int fd = ::open(std::string(path).c_str(), O_RDONLY);
    return fd < 0 ? 0 : static_cast<FileId>(fd + 1);
  }
  void Close(FileId file) override {
    if (file) ::close(static_cast<int>(file) - 1);
  }
  void Submit(std::span<const Request> requests) override {
    for (const Request& request : requests) {
      threads_.emplace_back([request] {
        const ssize_t got = pread(static_cast<int>(request.file) - 1, request.dst, request.size,
                                  static_cast<off_t>(request.offset));
        request.callback(request.user, {request.tag, got == static_cast<ssize_t>(request.size)});
      });
    }
  }
  std::uint64_t Poll(std::vector<Completion>&, std::uint8_t) override { return 0; }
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
  const testkit::TempFolder folder("kemlin-io-read-");
  const std::filesystem::path dir = folder.path();
  const std::filesystem::path text = folder.Write("text.bin", "landed bytes");
  const std::filesystem::path empty = folder.Write("empty.bin", "");
  const auto huge = dir / "huge.bin";
  {
    // Sparse: takes no room on disk.
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{0x1'0000'0000}), 0);
    ::close(fd);
  }
  JobsWorld jobs(2);
  ASSERT_NE(jobs.scheduler(), nullptr);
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
  for (jobs::Scheduler* scheduler : {static_cast<jobs::Scheduler*>(nullptr), jobs.scheduler()}) {
    for (const Case& c : cases) {
      jobs::TickQueue queue;
      std::optional<std::vector<std::byte>> got;
      bool finished = false;
      auto read = [&]() -> jobs::Task<void> {
        got = co_await ReadFileTask(reader, c.path.string(), scheduler);
        co_await jobs::NextTick{};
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
}

}  // namespace
}  // namespace kemlin::io
