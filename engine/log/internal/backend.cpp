#include "engine/log/internal/backend.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string_view>

namespace kemlin::log::detail {

void FormatInto(FormatTarget& target, fmt::string_view format, fmt::format_args args) {
  fmt::vformat_to(fmt::appender(target.text), format, args);
}

}  // namespace kemlin::log::detail

namespace kemlin::log::internal {

namespace {

// How long the backend sleeps when it found nothing: statements never wake it (that
// would cost the caller a system call), so this bounds how late a line reaches the file.
// Flushes, full queues and the stop wake it at once.
constexpr long kIdleWaitNs = 1000000;
constexpr long kPollNs = 100;
constexpr std::int64_t kBusyPollNs = 200000;

}  // namespace

Backend::Backend(std::vector<std::unique_ptr<StdioSink>> sinks) : sinks_(std::move(sinks)) {}

void Backend::Start() { thread_ = std::thread([this] { Run(); }); }

void Backend::Stop() {
  stop_.store(true, std::memory_order_release);
  WakeBackend();
  thread_.join();
}

bool Backend::WaitForPass(long long timeout_ns) {
  // A read-modify-write, not a load: the backend's count of a later pass then reads from
  // it, so that pass sees every queue position published before this call.
  const std::uint64_t ticket = passes_started_.fetch_add(0, std::memory_order_acq_rel) + 1;
  WakeBackend();
  const long long start = timeout_ns >= 0 ? MonotonicNs() : 0;
  while (passes_done_.load(std::memory_order_acquire) < ticket && !finished_.load(std::memory_order_acquire)) {
    if (timeout_ns >= 0 && MonotonicNs() - start >= timeout_ns) return false;
    timespec pause{0, kPollNs};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

void Backend::Run() {
  ::pthread_setname_np(::pthread_self(), "log");
  thread_id_.store(static_cast<std::uint32_t>(::syscall(SYS_gettid)), std::memory_order_release);
  std::int64_t last_found = 0;
  for (;;) {
    const std::uint32_t wake = WakeCount();
    const bool stopping = stop_.load(std::memory_order_acquire);
    const std::uint64_t pass = passes_started_.fetch_add(1, std::memory_order_acq_rel) + 1;
    const bool found = Pass();
    passes_done_.store(pass, std::memory_order_release);
    if (stopping) break;
    if (found) {
      last_found = MonotonicNs();
    } else if (MonotonicNs() - last_found < kBusyPollNs) {
      // Records usually come in runs: keep polling a little before sleeping, so a busy
      // producer does not fill its queue and wait on a backend that went to sleep.
      ::sched_yield();
    } else {
      WaitForWake(wake, kIdleWaitNs);
    }
  }
  finished_.store(true, std::memory_order_release);
}

bool Backend::Pass() {
  cursors_.clear();
  for (ThreadQueue* queue = FirstQueue(); queue != nullptr; queue = queue->Next()) {
    const std::uint64_t position = queue->ReadPosition();
    const std::uint64_t end = queue->Written();
    if (position == end) {
      queue->FreeIfDrained();
    } else if (sinks_.empty() && queue->OutsideCount() == queue->outside_freed) {
      // Written nowhere and no heap block to free: the stretch is dropped unread.
      queue->Release(end);
      queue->FreeIfDrained();
    } else {
      cursors_.push_back(Cursor{queue, position, end});
    }
  }
  if (cursors_.empty()) return false;
  stamps_.Anchor();
  bool wrote = false;
  for (;;) {
    // Threads' records interleave by time stamp; each thread's stay in the order it
    // published them whatever its clock did.
    Cursor* next = nullptr;
    std::int64_t next_stamp = 0;
    for (Cursor& cursor : cursors_) {
      while (cursor.position != cursor.end &&
             cursor.queue->HeaderAt(cursor.position).kind == RecordKind::Padding) {
        cursor.position += cursor.queue->HeaderAt(cursor.position).size;
      }
      if (cursor.position == cursor.end) continue;
      const std::int64_t stamp = cursor.queue->HeaderAt(cursor.position).stamp;
      if (next == nullptr || stamp < next_stamp) {
        next = &cursor;
        next_stamp = stamp;
      }
    }
    if (next == nullptr) break;
    const RecordHeader& header = next->queue->HeaderAt(next->position);
    const unsigned char* arguments = next->queue->ArgumentsAt(next->position);
    unsigned char* outside = nullptr;
    if (header.kind == RecordKind::Outside) {
      std::memcpy(&outside, arguments, sizeof outside);
      arguments = outside;
      ++next->queue->outside_freed;
    }
    if (!sinks_.empty()) {
      WriteRecord(header, arguments);
      wrote = true;
    }
    delete[] outside;
    next->position += header.size;
    // Handing space back record by record lets a waiting producer go on before the pass ends.
    next->queue->Release(next->position);
  }
  for (Cursor& cursor : cursors_) {
    cursor.queue->Release(cursor.position);
    cursor.queue->FreeIfDrained();
  }
  if (wrote) {
    for (const auto& sink : sinks_) sink->Flush();
  }
  return true;
}

void Backend::WriteRecord(const RecordHeader& header, const unsigned char* arguments) {
  const fmt::string_view format(header.format, header.format_size);
  message_.text.clear();
  try {
    header.decode(arguments, format, message_);
  } catch (const std::exception&) {
    // A value fmt refuses only at run time (a negative dynamic width, say): the line
    // keeps the format text rather than ending the process from the backend.
    message_.text.clear();
    message_.text.append(format.data(), format.data() + format.size());
  }
  LineFields fields;
  fields.time_ns = stamps_.ToRealTimeNs(header.stamp);
  fields.thread_id = header.thread_id;
  fields.file = header.file != nullptr ? header.file : "";
  fields.line = header.line;
  fields.level = LevelWord(header.level);
  fields.logger = "kemlin";
  fields.message = std::string_view(message_.text.data(), message_.text.size());
  line_.clear();
  FormatLine(line_, clock_, fields);
  for (const auto& sink : sinks_) sink->Write(line_.data(), line_.size());
}

}  // namespace kemlin::log::internal
