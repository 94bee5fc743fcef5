#pragma once

// The backend thread "log": it takes the records every thread has published, oldest
// time stamp first across threads and in order within each thread, formats them into
// lines and writes those to the sinks. Passes are counted, which is how callers learn
// that what they logged has been written.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/log/internal/line_format.h"
#include "engine/log/internal/queue.h"
#include "engine/log/internal/stamp.h"
#include "engine/log/internal/stdio_sink.h"

namespace kemlin::log::detail {
struct FormatTarget {
  fmt::memory_buffer text;
};
}  // namespace kemlin::log::detail

namespace kemlin::log::internal {

class Backend {
 public:
  explicit Backend(std::vector<std::unique_ptr<StdioSink>> sinks);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  void Start();
  // Call once no statement can be published any more: the last pass writes what remains
  // and the thread ends.
  void Stop();

  // Waits until a pass that began after the call has ended, and so has written and
  // flushed everything the caller published before (or until the backend has ended).
  // A negative timeout waits without limit. No lock, no allocation: safe in a crash.
  bool WaitForPass(long long timeout_ns);

  bool OnThread(std::uint32_t thread_id) const {
    const std::uint32_t backend = thread_id_.load(std::memory_order_acquire);
    return backend != 0 && backend == thread_id;
  }

 private:
  struct Cursor {
    ThreadQueue* queue;
    std::uint64_t position;
    std::uint64_t end;
  };

  void Run();
  // Writes every record published when the pass began; true when there were any.
  bool Pass();
  void WriteRecord(const RecordHeader& header, const unsigned char* arguments);

  std::vector<std::unique_ptr<StdioSink>> sinks_;
  std::thread thread_;
  std::atomic<std::uint32_t> thread_id_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::uint64_t> passes_started_{0};
  std::atomic<std::uint64_t> passes_done_{0};
  // Backend-only scratch, kept across passes so a pass allocates nothing once warm.
  std::vector<Cursor> cursors_;
  detail::FormatTarget message_;
  fmt::memory_buffer line_;
  LineClock clock_;
  StampConverter stamps_;
};

}  // namespace kemlin::log::internal
