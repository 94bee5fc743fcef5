#pragma once

// Small fixtures shared by the io tests: file contents whose every byte says where it
// lies, and an inbox for callback completions.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/io/api/reader.h"

namespace kemlin::io::testing {

// Byte i of a file made with `seed` differs from its neighbours and from other seeds, so a
// read of the wrong range or the wrong file shows.
inline std::uint8_t PatternByte(std::uint64_t seed, std::uint64_t i) {
  std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (seed + 1) * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 29;
  return static_cast<std::uint8_t>(x);
}

inline std::vector<std::uint8_t> Pattern(std::uint64_t seed, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternByte(seed, i);
  return bytes;
}

// Collects callback completions from any reader thread.
struct Inbox {
  std::mutex mutex;
  std::vector<Completion> completions;

  static void Receive(std::uint64_t user, Completion completion) {
    auto* inbox = reinterpret_cast<Inbox*>(user);
    std::lock_guard lock(inbox->mutex);
    inbox->completions.push_back(completion);
  }
  std::uint64_t user() { return reinterpret_cast<std::uint64_t>(this); }
  std::vector<Completion> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(completions, {});
  }
};

}  // namespace kemlin::io::testing
