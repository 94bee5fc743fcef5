#include "engine/io/internal/decoding_reader.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/io/internal/test_support.h"
#include "libs/testkit/api/testkit.h"
#include "engine/io/internal/threads_reader.h"

namespace kemlin::io {
namespace {

using testing::Inbox;
using testing::Pattern;
using testkit::TempFolder;

// A threads reader that remembers what reached it.
class RecordingReader final : public Reader {
 public:
  struct Batch {
    const Request* data;
    std::vector<Request> requests;
  };

  FileId Open(std::string_view path) override { return inner_.Open(path); }
  void Close(FileId file) override { inner_.Close(file); }
  void Submit(std::span<const Request> requests) override {
    {
      std::lock_guard lock(mutex_);
      batches_.push_back({requests.data(), {requests.begin(), requests.end()}});
    }
    inner_.Submit(requests);
  }
  std::uint64_t Poll(std::vector<Completion>& out, std::uint8_t channel) override {
    return inner_.Poll(out, channel);
  }
  void WaitAll() override { inner_.WaitAll(); }
  std::uint64_t Pending() const override { return inner_.Pending(); }
  std::string_view Name() const override { return inner_.Name(); }

  std::vector<Batch> Batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  ThreadsReader inner_{2, 16};
  std::mutex mutex_;
  std::vector<Batch> batches_;
};

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> frame(ZSTD_compressBound(bytes.size()));
  const std::size_t size = ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(size)) std::abort();
  frame.resize(size);
  return frame;
}

class DecodingReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file: a raw prefix, then one zstd frame of `plain_`.
    std::vector<std::uint8_t> contents = Pattern(1, kRawSize);
    frame_offset_ = contents.size();
    contents.insert(contents.end(), frame_.begin(), frame_.end());
    path_ = dir_.Write("packed.bin", contents);
    auto recording = std::make_unique<RecordingReader>();
    backend_ = recording.get();
    reader_ = MakeDecodingReader(std::move(recording));
    file_ = reader_->Open(path_);
    ASSERT_NE(file_, 0u);
  }

  Request Zstd(std::uint32_t size, std::uint32_t decoded_size, void* dst, std::uint64_t tag) {
    Request request;
    request.file = file_;
    request.offset = frame_offset_;
    request.size = size;
    request.dst = dst;
    request.tag = tag;
    request.encoding = static_cast<std::uint8_t>(Encoding::Zstd);
    request.decoded_size = decoded_size;
    return request;
  }
  std::uint32_t FrameSize() const { return static_cast<std::uint32_t>(frame_.size()); }
  std::uint32_t PlainSize() const { return static_cast<std::uint32_t>(plain_.size()); }

  static constexpr std::size_t kRawSize = 4096;
  TempFolder dir_;
  std::vector<std::uint8_t> plain_ = Pattern(2, 50000);
  std::vector<std::uint8_t> frame_ = Compress(plain_);
  std::uint64_t frame_offset_ = 0;
  std::string path_;
  RecordingReader* backend_ = nullptr;
  std::unique_ptr<Reader> reader_;
  FileId file_ = 0;
};

TEST_F(DecodingReaderTest, RawBatchReachesTheBackendAsTheCallersArray) {
  std::vector<std::uint8_t> dst(100);
  std::vector<std::uint8_t> tail(16);
  Request requests[2];
  requests[0].file = file_;
  requests[0].size = 100;
  requests[0].dst = dst.data();
  requests[1] = requests[0];
  requests[1].tag = 1;
  requests[1].size = 16;
  requests[1].offset = 200;
  requests[1].dst = tail.data();
  reader_->Submit(requests);
  reader_->WaitAll();
  const auto batches = backend_->Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].data, requests);
  std::vector<Completion> out;
  EXPECT_EQ(reader_->Poll(out, 0), 2u);
  EXPECT_EQ(dst, Pattern(1, 100));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), Pattern(1, 216).begin() + 200));
}

// Each row is one request of a single mixed batch; rows that cannot be decoded fail at
// once without reaching the backend, the others still do.
TEST_F(DecodingReaderTest, MixedBatchOutcomes) {
  constexpr std::uint32_t kWhole = 0xFFFFFFFF;  // the frame's size
  const struct {
    const char* what;
    std::uint8_t encoding;
    std::uint32_t size;
    std::uint32_t decoded_size;
    bool null_dst;
    bool reaches_backend;
    bool ok;
    bool from_raw_prefix = false;
  } cases[] = {
      {"exact decode", 1, kWhole, 50000, false, true, true},
      {"decoded size too small", 1, kWhole, 49999, false, true, false},
      {"decoded size too large", 1, kWhole, 50001, false, true, false},
      {"truncated frame", 1, 100, 50000, false, true, false},
      {"decoded size 0", 1, kWhole, 0, false, false, false},
      {"stored size 0", 1, 0, 50000, false, false, false},
      {"unknown encoding 2", 2, kWhole, 50000, false, false, false},
      {"null destination", 1, kWhole, 50000, true, false, false},
      {"beyond the staging limit", 1, kMaxStagedBytes + 1, 50000, false, false, false},
      {"raw neighbour", 0, 64, 0, false, true, true, true},
      {"not a zstd frame", 1, 1000, 50000, false, true, false, true},
  };
  constexpr std::size_t kCount = std::size(cases);
  std::vector<std::vector<std::uint8_t>> buffers(kCount, std::vector<std::uint8_t>(60000, 0xEE));
  std::vector<Request> requests;
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto& c = cases[i];
    Request request = Zstd(c.size == kWhole ? FrameSize() : c.size, c.decoded_size,
                           c.null_dst ? nullptr : buffers[i].data(), i);
    request.encoding = c.encoding;
    request.reserved16 = static_cast<std::uint16_t>(0xA000 + i);
    request.reserved8 = static_cast<std::uint8_t>(i);
    if (c.from_raw_prefix) request.offset = 0;
    requests.push_back(request);
  }
  reader_->Submit(requests);
  reader_->WaitAll();
  std::vector<Completion> out;
  EXPECT_EQ(reader_->Poll(out, 0), kCount);
  EXPECT_EQ(reader_->Pending(), 0u);
  ASSERT_EQ(out.size(), kCount);
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.tag < b.tag; });

  const auto batches = backend_->Batches();
  ASSERT_EQ(batches.size(), 1u);
  std::vector<std::uint64_t> passed;
  for (const Request& staged : batches[0].requests) {
    passed.push_back(staged.tag);
    EXPECT_EQ(staged.encoding, 0u);
    EXPECT_EQ(staged.reserved16, 0xA000 + staged.tag);
    EXPECT_EQ(staged.reserved8, staged.tag);
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(out[i].ok, c.ok);
    EXPECT_EQ(std::count(passed.begin(), passed.end(), i), c.reaches_backend ? 1 : 0);
  }
  EXPECT_TRUE(std::equal(plain_.begin(), plain_.end(), buffers[0].begin()));
  EXPECT_EQ(buffers[0][50000], 0xEE);
  EXPECT_TRUE(std::equal(buffers[9].begin(), buffers[9].begin() + 64, Pattern(1, 64).begin()));
  for (std::size_t i : {4, 5, 6, 8}) {
    EXPECT_EQ(std::count(buffers[i].begin(), buffers[i].end(), 0xEE), 60000) << cases[i].what;
  }
}

TEST_F(DecodingReaderTest, FrameRunningPastTheEndLeavesTheDestinationAlone) {
  std::vector<std::uint8_t> dst(PlainSize(), 0xEE);
  Request request = Zstd(FrameSize() + 1, PlainSize(), dst.data(), 5);
  reader_->Submit({&request, 1});
  reader_->WaitAll();
  std::vector<Completion> out;
  ASSERT_EQ(reader_->Poll(out, 0), 1u);
  EXPECT_FALSE(out[0].ok);
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xEE), static_cast<long>(dst.size()));
}

// Requests the backend refuses at once still free their staging and reach the caller once:
// a closed file through the callback, channel 9 through channel 0.
TEST_F(DecodingReaderTest, BackendRefusalsReachTheCallerOnce) {
  const FileId closed = reader_->Open(path_);
  reader_->Close(closed);
  std::vector<std::uint8_t> dst(PlainSize(), 0xEE);
  Inbox inbox;
  Request requests[2] = {Zstd(FrameSize(), PlainSize(), dst.data(), 1),
                         Zstd(FrameSize(), PlainSize(), dst.data(), 2)};
  requests[0].file = closed;
  requests[0].callback = &Inbox::Receive;
  requests[0].user = inbox.user();
  requests[1].channel = 9;
  reader_->Submit(requests);
  reader_->WaitAll();
  const std::vector<Completion> called = inbox.Take();
  ASSERT_EQ(called.size(), 1u);
  EXPECT_EQ(called[0].tag, 1u);
  EXPECT_FALSE(called[0].ok);
  std::vector<Completion> out;
  EXPECT_EQ(reader_->Poll(out, 9), 0u);
  ASSERT_EQ(reader_->Poll(out, 0), 1u);
  EXPECT_EQ(out[0].tag, 2u);
  EXPECT_FALSE(out[0].ok);
  EXPECT_EQ(reader_->Pending(), 0u);
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xEE), static_cast<long>(dst.size()));
}

// A polled decoded completion counts as pending until Poll returns it, even after WaitAll.
TEST_F(DecodingReaderTest, DecodedCompletionStaysPendingUntilPolled) {
  std::vector<std::uint8_t> dst(PlainSize());
  Request request = Zstd(FrameSize(), PlainSize(), dst.data(), 9);
  request.channel = 6;
  reader_->Submit({&request, 1});
  reader_->WaitAll();
  EXPECT_EQ(reader_->Pending(), 1u);
  std::vector<Completion> out;
  EXPECT_EQ(reader_->Poll(out, 5), 0u);
  EXPECT_EQ(reader_->Poll(out, 6), 1u);
  EXPECT_EQ(reader_->Pending(), 0u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].ok);
  EXPECT_EQ(dst, plain_);
}

// Several threads decode at once on the backend's workers, each with its own context.
TEST_F(DecodingReaderTest, ConcurrentDecodesThroughCallbacksAndChannels) {
  constexpr int kThreads = 4;
  constexpr int kEach = 24;
  std::vector<std::vector<std::vector<std::uint8_t>>> buffers(
      kThreads, std::vector<std::vector<std::uint8_t>>(kEach));
  std::vector<Inbox> inboxes(kThreads);
  std::vector<std::vector<Completion>> polled(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        buffers[t][i].assign(PlainSize(), 0);
        Request request = Zstd(FrameSize(), PlainSize(), buffers[t][i].data(), i);
        request.channel = static_cast<std::uint8_t>(t);
        if (i % 2 == 1) {
          request.callback = &Inbox::Receive;
          request.user = inboxes[t].user();
        }
        reader_->Submit({&request, 1});
        reader_->Poll(polled[t], static_cast<std::uint8_t>(t));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  reader_->WaitAll();
  for (int t = 0; t < kThreads; ++t) {
    reader_->Poll(polled[t], static_cast<std::uint8_t>(t));
    std::vector<Completion> all = inboxes[t].Take();
    all.insert(all.end(), polled[t].begin(), polled[t].end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kEach));
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](auto& c) { return c.ok; }));
    for (const auto& buffer : buffers[t]) ASSERT_EQ(buffer, plain_);
  }
  EXPECT_EQ(reader_->Pending(), 0u);
}

}  // namespace
}  // namespace kemlin::io
