#include "engine/io/internal/threads_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/io/internal/test_support.h"
#include "libs/testkit/api/testkit.h"
#include "engine/jobs/api/wait.h"

namespace kemlin::io {
namespace {

using testing::Inbox;
using testing::Pattern;
using testing::PatternByte;
using testkit::TempFolder;

Request Read(FileId file, std::uint64_t offset, std::uint32_t size, void* dst, std::uint64_t tag) {
  Request request;
  request.file = file;
  request.offset = offset;
  request.size = size;
  request.dst = dst;
  request.tag = tag;
  return request;
}

TEST(ThreadsReader, QueueCellsArePowersOfTwoOfAtLeastTwo) {
  const struct {
    std::uint32_t capacity;
    std::uint64_t cells;
  } cases[] = {{1, 2}, {2, 2}, {3, 4}, {1000, 1024}, {1024, 1024}, {1025, 2048}};
  for (const auto& c : cases) {
    ThreadsReader reader(1, c.capacity);
    EXPECT_EQ(reader.QueueCells(), c.cells) << "capacity " << c.capacity;
  }
}

class ThreadsReaderFile : public ::testing::Test {
 protected:
  static constexpr std::size_t kFileSize = 10000;
  TempFolder dir_;
  std::string path_ = dir_.Write("data.bin", Pattern(7, kFileSize));
  std::unique_ptr<ThreadsReader> reader_ = std::make_unique<ThreadsReader>(2, 64);
};

// Every branch of a request's fate, through a callback and through a channel. Requests
// that fail or complete at once must leave the destination alone; a read that runs into
// the end of the file may have filled part of it.
TEST_F(ThreadsReaderFile, RequestOutcomes) {
  const FileId open = reader_->Open(path_);
  ASSERT_NE(open, 0u);
  const FileId closed = reader_->Open(path_);
  ASSERT_NE(closed, 0u);
  reader_->Close(closed);

  const struct {
    const char* what;
    FileId file;
    std::uint64_t offset;
    std::uint32_t size;
    bool null_dst;
    std::uint8_t channel;
    bool ok;
    bool writes;
  } cases[] = {
      {"whole file", open, 0, kFileSize, false, 0, true, true},
      {"middle range", open, 1234, 999, false, 0, true, true},
      {"last byte", open, kFileSize - 1, 1, false, 0, true, true},
      {"past the end", open, kFileSize - 10, 11, false, 0, false, true},
      {"beyond the end", open, kFileSize + 5, 4, false, 0, false, false},
      {"huge offset", open, ~std::uint64_t{0} - 2, 8, false, 0, false, false},
      {"size 0 on an open file", open, 0, 0, false, 0, true, false},
      {"size 0 without dst", open, 0, 0, true, 0, true, false},
      {"size 0 on a closed file", closed, 0, 0, false, 0, false, false},
      {"null dst with a size", open, 0, 16, true, 0, false, false},
      {"channel 8", open, 0, 16, false, 8, false, false},
      {"closed file", closed, 0, 16, false, 0, false, false},
      {"id 0", 0, 0, 16, false, 0, false, false},
      {"id never given out", open + 4096, 0, 16, false, 0, false, false},
      {"slot number only", 5, 0, 16, false, 0, false, false},
  };
  for (const bool use_callback : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (use_callback ? " (callback)" : " (poll)"));
      std::vector<std::uint8_t> dst(kFileSize + 16, 0xEE);
      Inbox inbox;
      Request request = Read(c.file, c.offset, c.size, c.null_dst ? nullptr : dst.data(), 42);
      request.channel = c.channel;
      if (use_callback) {
        request.callback = &Inbox::Receive;
        request.user = inbox.user();
      }
      reader_->Submit({&request, 1});
      reader_->WaitAll();
      std::vector<Completion> out;
      if (use_callback) {
        out = inbox.Take();
        EXPECT_EQ(reader_->Pending(), 0u);
      } else {
        EXPECT_EQ(reader_->Pending(), 1u);
        // A channel above 7 delivers to channel 0, and Poll of channel 8 returns nothing.
        EXPECT_EQ(reader_->Poll(out, 8), 0u);
        EXPECT_EQ(reader_->Poll(out, c.channel < 8 ? c.channel : 0), 1u);
        EXPECT_EQ(reader_->Pending(), 0u);
      }
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].tag, 42u);
      EXPECT_EQ(out[0].ok, c.ok);
      for (std::size_t i = 0; i < dst.size(); ++i) {
        const bool inside = c.writes && i < c.size && c.offset + i < kFileSize;
        const std::uint8_t expected = inside ? PatternByte(7, c.offset + i) : 0xEE;
        ASSERT_EQ(dst[i], expected) << "byte " << i;
      }
    }
  }
}

TEST_F(ThreadsReaderFile, StaleIdFailsAfterItsSlotIsReused) {
  const FileId first = reader_->Open(path_);
  reader_->Close(first);
  const FileId second = reader_->Open(path_);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(second & 0xFFF, first & 0xFFF);  // the freed slot is reused first
  reader_->Close(first);                     // a stale close leaves the new file open

  std::uint8_t old_dst[8] = {};
  std::uint8_t new_dst[8] = {};
  Request requests[] = {Read(first, 0, 8, old_dst, 1), Read(second, 0, 8, new_dst, 2)};
  reader_->Submit(requests);
  reader_->WaitAll();
  std::vector<Completion> out;
  ASSERT_EQ(reader_->Poll(out, 0), 2u);
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
  EXPECT_FALSE(out[0].ok);
  EXPECT_TRUE(out[1].ok);
  EXPECT_EQ(new_dst[3], PatternByte(7, 3));
}

TEST_F(ThreadsReaderFile, OpenRefusesWhatIsNotARegularFile) {
  const std::string fifo = dir_.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir_.path().string(), fifo, dir_.File("missing"),
                                  std::string(), path_ + std::string(1, '\0') + "x"}) {
    EXPECT_EQ(reader_->Open(path), 0u) << path;
  }
}

TEST_F(ThreadsReaderFile, FileTableHoldsAtMost4096Files) {
  std::vector<FileId> ids;
  for (std::uint32_t i = 0; i < ThreadsReader::kFileSlots; ++i) {
    const FileId id = reader_->Open(path_);
    ASSERT_NE(id, 0u) << i;
    ids.push_back(id);
  }
  EXPECT_EQ(ids.front() & 0xFFF, 0u);
  EXPECT_EQ(reader_->Open(path_), 0u);
  reader_->Close(ids[100]);
  const FileId reused = reader_->Open(path_);
  EXPECT_EQ(reused & 0xFFF, 100u);
  for (const FileId id : ids) reader_->Close(id);
  reader_->Close(reused);
}

// Many threads read random ranges of several files at once through a tiny queue, half
// through callbacks and half through channels; every byte and every completion arrives.
TEST(ThreadsReader, ConcurrentReadsDeliverTheRightBytes) {
  TempFolder dir;
  constexpr int kFiles = 4;
  constexpr std::size_t kFileSize = 1 << 16;
  std::vector<std::string> paths;
  for (int f = 0; f < kFiles; ++f) {
    paths.push_back(dir.Write("f" + std::to_string(f), Pattern(f, kFileSize)));
  }
  auto reader = std::make_unique<ThreadsReader>(3, 4);
  std::vector<FileId> files;
  for (const auto& path : paths) files.push_back(reader->Open(path));

  constexpr int kSubmitters = 4;
  constexpr int kReadsEach = 400;
  struct Target {
    int file;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::vector<Target>> targets(kSubmitters);
  std::vector<Inbox> inboxes(kSubmitters);
  std::vector<std::vector<Completion>> polled(kSubmitters);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSubmitters; ++s) {
    threads.emplace_back([&, s] {
      std::mt19937_64 random(s);
      auto& mine = targets[s];
      mine.resize(kReadsEach);
      std::vector<Request> batch;
      for (int i = 0; i < kReadsEach; ++i) {
        Target& target = mine[i];
        target.file = static_cast<int>(random() % kFiles);
        const std::uint32_t size = 1 + random() % 4096;
        target.offset = random() % (kFileSize - size);
        target.bytes.assign(size, 0);
        Request request = Read(files[target.file], target.offset, size, target.bytes.data(),
                               static_cast<std::uint64_t>(i));
        request.channel = static_cast<std::uint8_t>(s);
        if (i % 2 == 0) {
          request.callback = &Inbox::Receive;
          request.user = inboxes[s].user();
        }
        batch.push_back(request);
        if (batch.size() == 16) {
          reader->Submit(batch);
          batch.clear();
          reader->Poll(polled[s], static_cast<std::uint8_t>(s));
        }
      }
      reader->Submit(batch);
    });
  }
  for (std::thread& thread : threads) thread.join();
  reader->WaitAll();
  for (int s = 0; s < kSubmitters; ++s) {
    reader->Poll(polled[s], static_cast<std::uint8_t>(s));
    std::vector<Completion> all = inboxes[s].Take();
    all.insert(all.end(), polled[s].begin(), polled[s].end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kReadsEach));
    std::vector<int> seen(kReadsEach, 0);
    for (const Completion& completion : all) {
      ASSERT_LT(completion.tag, static_cast<std::uint64_t>(kReadsEach));
      EXPECT_TRUE(completion.ok);
      // Odd tags came by poll, even ones by callback.
      ++seen[completion.tag];
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
    for (const Target& target : targets[s]) {
      for (std::size_t i = 0; i < target.bytes.size(); ++i) {
        ASSERT_EQ(target.bytes[i], PatternByte(target.file, target.offset + i));
      }
    }
  }
  EXPECT_EQ(reader->Pending(), 0u);
}

// Close must not return while a read of the file is still running, and submits made while
// it waits must fail.
TEST_F(ThreadsReaderFile, CloseWaitsForQueuedReads) {
  const FileId file = reader_->Open(path_);
  struct Slow {
    std::atomic<int> finished{0};
    static void Receive(std::uint64_t user, Completion completion) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (completion.ok) reinterpret_cast<Slow*>(user)->finished.fetch_add(1);
    }
  } slow;
  constexpr int kReads = 40;
  std::vector<std::vector<std::uint8_t>> buffers(kReads, std::vector<std::uint8_t>(64));
  std::vector<Request> requests;
  for (int i = 0; i < kReads; ++i) {
    Request request = Read(file, static_cast<std::uint64_t>(i) * 64, 64, buffers[i].data(), i);
    request.callback = &Slow::Receive;
    request.user = reinterpret_cast<std::uint64_t>(&slow);
    requests.push_back(request);
  }
  reader_->Submit(requests);
  std::uint8_t late_dst[8];
  std::thread late([&] {
    // Whether this lands before or after Close starts, it either reads or fails; it never
    // outlives Close.
    Request request = Read(file, 0, 8, late_dst, 1000);
    reader_->Submit({&request, 1});
  });
  reader_->Close(file);
  EXPECT_EQ(slow.finished.load(), kReads);
  late.join();

  std::uint8_t dst[8];
  Request after = Read(file, 0, 8, dst, 7);
  reader_->Submit({&after, 1});
  std::vector<Completion> out;
  reader_->WaitAll();
  reader_->Poll(out, 0);
  const auto after_close =
      std::find_if(out.begin(), out.end(), [](const Completion& c) { return c.tag == 7; });
  ASSERT_NE(after_close, out.end());
  EXPECT_FALSE(after_close->ok);
}

// Handing a slot over and delivering immediate callbacks count as lock acquisitions of the
// calling thread; the locking inside WaitAll does not.
TEST_F(ThreadsReaderFile, LocksCountOnTheCallingThreadExceptInsideWaitAll) {
  std::atomic<std::uint64_t> locks{0};
  jobs::SetThreadLockCounter(&locks);
  const FileId file = reader_->Open(path_);
  EXPECT_EQ(locks.load(), 1u);
  Inbox inbox;
  Request immediate = Read(file, 0, 0, nullptr, 1);
  immediate.callback = &Inbox::Receive;
  immediate.user = inbox.user();
  reader_->Submit({&immediate, 1});
  EXPECT_EQ(locks.load(), 2u);
  reader_->WaitAll();
  EXPECT_EQ(locks.load(), 2u);
  reader_->Close(file);
  EXPECT_EQ(locks.load(), 3u);
  jobs::SetThreadLockCounter(nullptr);
  EXPECT_EQ(inbox.Take().size(), 1u);
}

// A batch far larger than the queue blocks the submitter until workers make room, and
// completes in full.
TEST(ThreadsReader, SubmitWaitsForRoomInAFullQueue) {
  TempFolder dir;
  const std::string path = dir.Write("data.bin", Pattern(3, 4096));
  auto reader = std::make_unique<ThreadsReader>(1, 1);
  const FileId file = reader->Open(path);
  constexpr int kReads = 500;
  std::vector<std::uint8_t> dst(kReads);
  std::vector<Request> requests;
  for (int i = 0; i < kReads; ++i) requests.push_back(Read(file, i, 1, &dst[i], i));
  reader->Submit(requests);
  reader->WaitAll();
  std::vector<Completion> out;
  EXPECT_EQ(reader->Poll(out, 0), static_cast<std::uint64_t>(kReads));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto& c) { return c.ok; }));
  for (int i = 0; i < kReads; ++i) ASSERT_EQ(dst[i], PatternByte(3, i));
}

}  // namespace
}  // namespace kemlin::io
