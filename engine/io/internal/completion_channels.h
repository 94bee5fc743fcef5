#pragma once

// Completions of requests without a callback, held per channel until a poller drains
// them. Pushing never blocks on a slow poller and never drops: each channel is a fixed
// lock-free ring with an unbounded, locked overflow list behind it.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/io/api/reader.h"

namespace kemlin::io {

class alignas(64) CompletionChannels {
 public:
  static constexpr std::uint64_t kRingCells = 1024;

  CompletionChannels();
  CompletionChannels(const CompletionChannels&) = delete;
  CompletionChannels& operator=(const CompletionChannels&) = delete;

  // channel must be 0-7; callers map a request's channel above 7 to 0 first.
  void Push(std::uint8_t channel, Completion completion);
  // Appends every completion stored in the channel, ring entries before overflowed ones.
  std::uint64_t Drain(std::uint8_t channel, std::vector<Completion>& out);

 private:
  struct Cell {
    std::atomic<std::uint64_t> sequence;
    Completion completion;
  };
  struct Ring {
    alignas(64) std::atomic<std::uint64_t> enqueue{0};
    alignas(64) std::atomic<std::uint64_t> dequeue{0};
    alignas(64) std::array<Cell, kRingCells> cells;
  };

  bool TryPush(Ring& ring, const Completion& completion);
  bool TryPop(Ring& ring, Completion& completion);

  std::array<Ring, kChannelCount> rings_;
  std::mutex overflow_mutex_;
  std::array<std::vector<Completion>, kChannelCount> overflow_;
  std::array<std::atomic<std::uint64_t>, kChannelCount> overflow_counts_{};
};

}  // namespace kemlin::io
