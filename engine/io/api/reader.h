#pragma once

// The shared asynchronous file reader. Every module reads its files through the one
// reader published by the io module: open a file, submit requests, and collect each
// request's completion through its callback or by polling its channel.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::io {

// 0 is "no file" (a failed Open); other values are chosen by the backend.
using FileId = std::uint32_t;

enum class Backend : std::uint8_t { Auto = 0, DirectStorage = 1, Threads = 2, IoUring = 3 };

enum class Encoding : std::uint8_t { Raw = 0, Zstd = 1 };

// Completion channels a reader keeps for requests without a callback.
inline constexpr std::uint8_t kChannelCount = 8;

struct Completion {
  std::uint64_t tag = 0;
  // True only when every requested byte was read (and, for Zstd, decoded to exactly
  // the decoded size).
  bool ok = false;
};

// Runs on a reader thread or on a thread inside Submit, Poll or WaitAll of the reader,
// never while the reader holds a lock.
using Callback = void (*)(std::uint64_t user, Completion completion);

struct Request {
  FileId file = 0;
  std::uint64_t offset = 0;
  // Bytes to read from the file; for Zstd the stored, compressed size.
  std::uint32_t size = 0;
  void* dst = nullptr;
  std::uint64_t tag = 0;
  // 0-7; a request naming another channel fails.
  std::uint8_t channel = 0;
  // Null: the completion waits in `channel` until Poll returns it.
  Callback callback = nullptr;
  std::uint64_t user = 0;
  std::uint8_t encoding = static_cast<std::uint8_t>(Encoding::Raw);
  // Passed through unchanged; no reader interprets them.
  std::uint16_t reserved16 = 0;
  std::uint8_t reserved8 = 0;
  // For Zstd: the exact size of the decoded bytes written to dst.
  std::uint32_t decoded_size = 0;
};

// Each submitted request completes exactly once. All operations may be called from any
// thread at the same time.
class Reader {
 public:
  // Waits like WaitAll, then releases the backend.
  virtual ~Reader() = default;
  // Opens an existing file for shared reading; 0 on any failure.
  virtual FileId Open(std::string_view path) = 0;
  // Ignores 0, unknown and stale ids; returns once no read of the file is in flight.
  virtual void Close(FileId file) = 0;
  // Does not wait for the reads; may wait for room in the backend's queue.
  virtual void Submit(std::span<const Request> requests) = 0;
  // Appends every completion waiting in the channel; returns how many.
  virtual std::uint64_t Poll(std::vector<Completion>& out, std::uint8_t channel) = 0;
  // Returns when every request submitted before the call has been delivered.
  virtual void WaitAll() = 0;
  // Requests submitted and not yet delivered to a callback or returned by Poll.
  virtual std::uint64_t Pending() const = 0;
  // "threads" or "directstorage".
  virtual std::string_view Name() const = 0;
};

struct ReaderConfig {
  Backend backend = Backend::Auto;
  std::uint32_t threads = 2;
  std::uint32_t queue_capacity = 1024;
};

// Makes a decoding reader around the configured backend. With Auto, a backend that cannot
// start falls back to the threads reader and `reason` tells why; null when no reader
// could be made, with `reason` saying why.
std::unique_ptr<Reader> CreateReader(const ReaderConfig& config, std::string& reason);

// Exact, case-sensitive match of "auto", "directstorage", "threads" and "io_uring".
std::optional<Backend> ParseBackend(std::string_view text);
// The option text of a backend; "auto" for Auto and for any unknown value.
std::string_view BackendName(Backend backend);

}  // namespace kemlin::io
