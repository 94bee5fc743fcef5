#pragma once

// The portable backend: a fixed pool of worker threads performs blocking positioned reads
// on shared file handles, taking requests from a lock-free queue.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/io/api/reader.h"
#include "engine/io/internal/completion_channels.h"

namespace kemlin::io {

class alignas(64) ThreadsReader final : public Reader {
 public:
  static constexpr std::uint32_t kFileSlots = 4096;
  static constexpr std::uint32_t kMaxGeneration = 0xFFFFF;

  // Both must be at least 1 (CreateReader checks).
  ThreadsReader(std::uint32_t threads, std::uint32_t queue_capacity);
  ~ThreadsReader() override;

  FileId Open(std::string_view path) override;
  void Close(FileId file) override;
  void Submit(std::span<const Request> requests) override;
  std::uint64_t Poll(std::vector<Completion>& out, std::uint8_t channel) override;
  void WaitAll() override;
  std::uint64_t Pending() const override;
  std::string_view Name() const override { return "threads"; }

  // Cells of the request queue: the smallest power of two not below max(capacity, 2).
  std::uint64_t QueueCells() const { return cell_count_; }

 private:
  struct Cell {
    std::atomic<std::uint64_t> sequence;
    Request request;
    int fd = -1;
    std::uint16_t slot = 0;
  };
  struct Slot {
    // Bits 32-63 generation, bit 31 open, bits 0-30 reads submitted and not finished.
    std::atomic<std::uint64_t> state{0};
    int fd = -1;
  };
  struct ImmediateCallback {
    Callback callback;
    std::uint64_t user;
    Completion completion;
  };

  bool TryEnqueue(const Request& request, int fd, std::uint16_t slot);
  bool TryDequeue(Request& request, int& fd, std::uint16_t& slot);
  // Takes one read of the slot's file if the id still names it open.
  bool AcquireRead(FileId file, std::uint16_t& slot);
  bool IsOpen(FileId file) const;
  void CompleteNow(const Request& request, bool ok, std::vector<ImmediateCallback>& callbacks);
  void WorkerLoop();
  void FinishRead(std::uint16_t slot);

  std::unique_ptr<Cell[]> cells_;
  std::uint64_t cell_count_ = 0;
  std::uint64_t mask_ = 0;
  alignas(64) std::atomic<std::uint64_t> enqueue_{0};
  alignas(64) std::atomic<std::uint64_t> dequeue_{0};
  // Wake words: workers sleep on work_, submitters waiting for room on space_.
  alignas(64) std::atomic<std::uint32_t> work_{0};
  alignas(64) std::atomic<std::uint32_t> space_{0};
  alignas(64) std::atomic<std::int64_t> in_flight_{0};
  std::atomic<std::int64_t> undelivered_{0};
  std::atomic<bool> stop_{false};

  std::mutex mutex_;
  std::condition_variable idle_;
  std::array<Slot, kFileSlots> slots_;
  std::array<std::uint16_t, kFileSlots> free_slots_{};
  std::uint32_t free_top_ = 0;

  CompletionChannels channels_;
  std::vector<std::thread> workers_;
};

}  // namespace kemlin::io
