#include "engine/io/internal/threads_reader.h"

#include "engine/io/internal/counted_lock.h"
#include "engine/jobs/api/wait.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kemlin::io {

namespace {

constexpr std::uint64_t kOpenBit = std::uint64_t{1} << 31;
constexpr std::uint64_t kReadCountMask = kOpenBit - 1;
constexpr std::uint32_t kSlotMask = ThreadsReader::kFileSlots - 1;

std::uint64_t Generation(std::uint64_t state) { return state >> 32; }

std::uint64_t CellCount(std::uint32_t capacity) {
  std::uint64_t cells = 2;
  while (cells < capacity) cells <<= 1;
  return cells;
}

// Positioned reads until every byte arrived; end of file before that is a failure.
bool ReadFully(int fd, const Request& request) {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (request.offset > kMaxOffset - request.size) return false;
  auto* out = static_cast<char*>(request.dst);
  std::uint64_t remaining = request.size;
  auto position = static_cast<off_t>(request.offset);
  while (remaining > 0) {
    const ssize_t got = ::pread(fd, out, remaining, position);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    out += got;
    position += got;
    remaining -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// Regular files only: a FIFO or device named by an asset path could block a reader thread
// forever, and a directory cannot be read.
int OpenForReading(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return -1;
  const std::string terminated(path);
  const int fd = ::open(terminated.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return fd;
}

}  // namespace

ThreadsReader::ThreadsReader(std::uint32_t threads, std::uint32_t queue_capacity)
    : cell_count_(CellCount(queue_capacity)), mask_(cell_count_ - 1) {
  cells_ = std::make_unique<Cell[]>(cell_count_);
  for (std::uint64_t i = 0; i < cell_count_; ++i) {
    cells_[i].sequence.store(i, std::memory_order_relaxed);
  }
  {
    const auto lock = CountedLock(mutex_);
    // The first open file gets slot 0; a closed slot is reused first.
    for (std::uint32_t i = 0; i < kFileSlots; ++i) {
      free_slots_[i] = static_cast<std::uint16_t>(kFileSlots - 1 - i);
    }
    free_top_ = kFileSlots;
  }
  workers_.reserve(threads);
  for (std::uint32_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this] { WorkerLoop(); });
  }
}

ThreadsReader::~ThreadsReader() {
  WaitAll();
  stop_.store(true, std::memory_order_release);
  work_.fetch_add(1, std::memory_order_release);
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  for (Slot& slot : slots_) {
    if (slot.state.load(std::memory_order_relaxed) & kOpenBit) ::close(slot.fd);
  }
}

FileId ThreadsReader::Open(std::string_view path) {
  const int fd = OpenForReading(path);
  if (fd < 0) return 0;
  auto lock = CountedLock(mutex_);
  if (free_top_ == 0) {
    lock.unlock();
    ::close(fd);
    return 0;
  }
  const std::uint16_t index = free_slots_[--free_top_];
  Slot& slot = slots_[index];
  slot.fd = fd;
  std::uint64_t generation = Generation(slot.state.load(std::memory_order_relaxed)) + 1;
  if (generation > kMaxGeneration) generation = 1;
  slot.state.store(generation << 32 | kOpenBit, std::memory_order_release);
  return static_cast<FileId>(index | generation << 12);
}

void ThreadsReader::Close(FileId file) {
  if (file < kFileSlots) return;
  const std::uint32_t index = file & kSlotMask;
  const std::uint64_t generation = file >> 12;
  Slot& slot = slots_[index];
  auto lock = CountedLock(mutex_);
  const std::uint64_t state = slot.state.load(std::memory_order_acquire);
  if (!(state & kOpenBit) || Generation(state) != generation) return;
  // From here on submits for this id fail; the reads already counted finish first.
  slot.state.fetch_and(~kOpenBit, std::memory_order_acq_rel);
  idle_.wait(lock, [&] {
    return (slot.state.load(std::memory_order_acquire) & kReadCountMask) == 0;
  });
  const int fd = slot.fd;
  slot.fd = -1;
  slot.state.store(generation << 32, std::memory_order_release);
  free_slots_[free_top_++] = static_cast<std::uint16_t>(index);
  lock.unlock();
  ::close(fd);
}

bool ThreadsReader::IsOpen(FileId file) const {
  if (file < kFileSlots) return false;
  const std::uint64_t state = slots_[file & kSlotMask].state.load(std::memory_order_acquire);
  return (state & kOpenBit) && Generation(state) == (file >> 12);
}

bool ThreadsReader::AcquireRead(FileId file, std::uint16_t& index) {
  if (file < kFileSlots) return false;
  index = static_cast<std::uint16_t>(file & kSlotMask);
  Slot& slot = slots_[index];
  std::uint64_t state = slot.state.load(std::memory_order_acquire);
  do {
    if (!(state & kOpenBit) || Generation(state) != (file >> 12)) return false;
  } while (!slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire));
  return true;
}

bool ThreadsReader::TryEnqueue(const Request& request, int fd, std::uint16_t slot) {
  std::uint64_t position = enqueue_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[position & mask_];
    const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
    const auto difference = static_cast<std::int64_t>(sequence - position);
    if (difference == 0) {
      if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        cell.request = request;
        cell.fd = fd;
        cell.slot = slot;
        cell.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
    } else if (difference < 0) {
      return false;
    } else {
      position = enqueue_.load(std::memory_order_relaxed);
    }
  }
}

bool ThreadsReader::TryDequeue(Request& request, int& fd, std::uint16_t& slot) {
  std::uint64_t position = dequeue_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[position & mask_];
    const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
    const auto difference = static_cast<std::int64_t>(sequence - (position + 1));
    if (difference == 0) {
      if (dequeue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        request = cell.request;
        fd = cell.fd;
        slot = cell.slot;
        cell.sequence.store(position + cell_count_, std::memory_order_release);
        return true;
      }
    } else if (difference < 0) {
      return false;
    } else {
      position = dequeue_.load(std::memory_order_relaxed);
    }
  }
}

void ThreadsReader::CompleteNow(const Request& request, bool ok,
                                std::vector<ImmediateCallback>& callbacks) {
  const Completion completion{request.tag, ok};
  if (request.callback == nullptr) {
    channels_.Push(request.channel < kChannelCount ? request.channel : 0, completion);
    return;
  }
  in_flight_.fetch_add(1, std::memory_order_relaxed);
  callbacks.push_back({request.callback, request.user, completion});
}

void ThreadsReader::Submit(std::span<const Request> requests) {
  std::vector<ImmediateCallback> callbacks;
  bool queued = false;
  for (const Request& request : requests) {
    undelivered_.fetch_add(1);
    if (request.channel >= kChannelCount) {
      CompleteNow(request, false, callbacks);
      continue;
    }
    if (request.size == 0) {
      CompleteNow(request, IsOpen(request.file), callbacks);
      continue;
    }
    std::uint16_t slot = 0;
    if (request.dst == nullptr || !AcquireRead(request.file, slot)) {
      CompleteNow(request, false, callbacks);
      continue;
    }
    in_flight_.fetch_add(1, std::memory_order_relaxed);
    const int fd = slots_[slot].fd;
    bool noted = false;
    while (!TryEnqueue(request, fd, slot)) {
      if (!noted) {
        jobs::NoteFrameWait("io::Reader::Submit (queue full)");
        noted = true;
      }
      const std::uint32_t space = space_.load(std::memory_order_acquire);
      work_.fetch_add(1, std::memory_order_release);
      work_.notify_all();
      if (TryEnqueue(request, fd, slot)) break;
      space_.wait(space, std::memory_order_acquire);
    }
    queued = true;
  }
  if (queued) {
    work_.fetch_add(1, std::memory_order_release);
    work_.notify_all();
  }
  if (callbacks.empty()) return;
  for (const ImmediateCallback& due : callbacks) due.callback(due.user, due.completion);
  const auto count = static_cast<std::int64_t>(callbacks.size());
  const auto lock = CountedLock(mutex_);
  undelivered_.fetch_sub(count);
  in_flight_.fetch_sub(count, std::memory_order_relaxed);
  idle_.notify_all();
}

void ThreadsReader::WorkerLoop() {
  Request request;
  int fd = -1;
  std::uint16_t slot = 0;
  for (;;) {
    const std::uint32_t work = work_.load(std::memory_order_acquire);
    if (TryDequeue(request, fd, slot)) {
      space_.fetch_add(1, std::memory_order_release);
      space_.notify_all();
      const Completion completion{request.tag, ReadFully(fd, request)};
      if (request.callback != nullptr) {
        request.callback(request.user, completion);
        undelivered_.fetch_sub(1);
      } else {
        channels_.Push(request.channel, completion);
      }
      FinishRead(slot);
      continue;
    }
    if (stop_.load(std::memory_order_acquire)) return;
    work_.wait(work, std::memory_order_acquire);
  }
}

void ThreadsReader::FinishRead(std::uint16_t slot) {
  const auto lock = CountedLock(mutex_);
  slots_[slot].state.fetch_sub(1, std::memory_order_acq_rel);
  in_flight_.fetch_sub(1, std::memory_order_relaxed);
  idle_.notify_all();
}

std::uint64_t ThreadsReader::Poll(std::vector<Completion>& out, std::uint8_t channel) {
  if (channel >= kChannelCount) return 0;
  const std::uint64_t count = channels_.Drain(channel, out);
  undelivered_.fetch_sub(static_cast<std::int64_t>(count));
  return count;
}

void ThreadsReader::WaitAll() {
  jobs::NoteFrameWait("io::Reader::WaitAll");
  // The wait's own locking is not frame work; only the wait itself is noted.
  const jobs::SuspendLockCounting uncounted;
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return in_flight_.load(std::memory_order_relaxed) == 0; });
}

std::uint64_t ThreadsReader::Pending() const {
  const std::int64_t pending = undelivered_.load();
  return pending > 0 ? static_cast<std::uint64_t>(pending) : 0;
}

}  // namespace kemlin::io
