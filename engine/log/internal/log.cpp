// The process logger: every thread publishes its statements' arguments into a queue of
// its own and the backend thread "log" formats and writes them (internal/backend.h).

#include "engine/log/api/log.h"

#include <fcntl.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/log/internal/backend.h"
#include "engine/log/internal/line_format.h"
#include "engine/log/internal/queue.h"
#include "engine/log/internal/stamp.h"
#include "engine/log/internal/stdio_sink.h"

namespace kemlin::log {

class Logger {
 public:
  explicit Logger(std::vector<std::unique_ptr<internal::StdioSink>> sinks) : backend(std::move(sinks)) {}
  internal::Backend backend;
  std::atomic<Level> level{Level::Info};
};

namespace {

std::atomic<Logger*> g_logger{nullptr};
std::mutex g_init_mutex;
std::atomic<bool> g_stopped{false};
// Set once the backend has written everything; synchronous writes wait for it so each
// thread's lines stay in order across the stop.
std::atomic<bool> g_stop_complete{false};
std::mutex g_synchronous_mutex;
// Read by every statement; set once before the logger is published.
std::atomic<bool> g_tick_stamps{false};
std::atomic<bool> g_stop_sends_barrier{false};

// Registers the process for expedited membarrier, which StopLog uses; false where the
// kernel has none.
bool RegisterStopBarrier() {
  const long commands = ::syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return ::syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// The calling thread's queue. A plain pointer, so reading it costs no guard check; the
// thread key below closes the queue when the thread ends, after its thread_local
// destructors, which may still log.
thread_local internal::ThreadQueue* t_queue = nullptr;

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

void CloseThreadQueue(void* queue) {
  t_queue = nullptr;  // a statement from a later key destructor claims a queue again
  internal::CloseQueue(static_cast<internal::ThreadQueue*>(queue));
}

internal::ThreadQueue* ClaimThreadQueue() {
  static const pthread_key_t key = [] {
    pthread_key_t created{};
    ::pthread_key_create(&created, &CloseThreadQueue);
    return created;
  }();
  internal::ThreadQueue* queue = internal::ClaimQueue();
  ::pthread_setspecific(key, queue);
  t_queue = queue;
  return queue;
}

// Early messages: at most 1024 characters and a line feed, character by character.
void PrintEarly(const std::string& text) {
  const std::size_t length = text.size() < 1024 ? text.size() : 1024;
  for (std::size_t i = 0; i < length; ++i) std::fputc(text[i], stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

Level LevelFromEnvironment() {
  const char* value = std::getenv("QUILL_LOG_LEVEL");
  if (value == nullptr || *value == '\0') return Level::Info;
  if (const auto level = internal::ParseLevel(value)) return *level;
  PrintEarly(fmt::format("log: unknown QUILL_LOG_LEVEL {}; using info", value));
  return Level::Info;
}

void StopAtExit() { StopLog(); }

Logger* Create(const Options& options) {
  std::vector<std::unique_ptr<internal::StdioSink>> sinks;
  if (options.file != nullptr) {
    if (std::FILE* stream = std::fopen(options.file, "wb")) {
      sinks.push_back(std::make_unique<internal::StdioSink>(stream, true));
    } else {
      PrintEarly(fmt::format("log: cannot open {}", options.file));
    }
  }
  if (options.console) sinks.push_back(std::make_unique<internal::StdioSink>(stderr, false));
  internal::ChooseStampSource();
  g_tick_stamps.store(internal::StampsAreTicks(), std::memory_order_relaxed);
  g_stop_sends_barrier.store(RegisterStopBarrier(), std::memory_order_relaxed);
  auto* logger = new Logger(std::move(sinks));
  logger->level.store(LevelFromEnvironment(), std::memory_order_relaxed);
  logger->backend.Start();
  return logger;
}

void WriteSynchronously(Level level, const char* file, int line, std::string_view text) {
  internal::LineFields fields;
  fields.time_ns = internal::RealTimeNs();
  fields.thread_id = ThreadId();
  fields.file = file != nullptr ? file : "";
  fields.line = line;
  fields.level = internal::LevelWord(level);
  fields.logger = "kemlin";
  fields.message = text;
  internal::LineClock clock;
  fmt::memory_buffer buffer;
  internal::FormatLine(buffer, clock, fields);
  std::lock_guard lock(g_synchronous_mutex);
  std::fwrite(buffer.data(), 1, buffer.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Logger* Init(const Options& options) {
  if (Logger* existing = g_logger.load(std::memory_order_acquire)) return existing;
  std::lock_guard lock(g_init_mutex);
  if (Logger* existing = g_logger.load(std::memory_order_acquire)) return existing;
  Logger* logger = Create(options);
  g_logger.store(logger, std::memory_order_release);
  // Records still queued when the process exits without StopLog are written first.
  std::atexit(&StopAtExit);
  return logger;
}

Logger* Get() {
  if (Logger* existing = g_logger.load(std::memory_order_acquire)) return existing;
  return Init(Options{});
}

std::string ProcessLogPath(std::string_view program_folder, const char* program_path) {
  if (!program_folder.empty()) {
    std::string path(program_folder);
    if (path.back() != '/') path.push_back('/');
    return path + "kemlin.log";
  }
  const std::string_view path = program_path != nullptr ? program_path : "";
  const std::size_t separator = path.find_last_of("/\\");
  const std::string prefix =
      separator == std::string_view::npos ? std::string() : std::string(path.substr(0, separator + 1));
  return prefix + "kemlin.log";
}

void StartProcessLog(std::string_view program_folder, const char* program_path) {
  StartProcessLogAt(ProcessLogPath(program_folder, program_path));
}

void StartProcessLogAt(const std::string& log_path) {
  // Open first and move the descriptor under standard error: a failed open leaves
  // standard error where it was, which reopening the stream in place would not.
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool redirected = false;
  if (fd >= 0) {
    std::fflush(stderr);
    redirected = ::dup2(fd, STDERR_FILENO) == STDERR_FILENO;
    ::close(fd);
  }
  if (redirected) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    Init(Options{nullptr, true});
  } else {
    Init(Options{log_path.c_str(), true});
  }
}

bool OnBackendThread() {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->backend.OnThread(ThreadId());
}

void FlushLog() {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || OnBackendThread()) return;
  if (g_stopped.load(std::memory_order_acquire)) {
    std::fflush(stderr);
    return;
  }
  logger->backend.WaitForPass(-1);
}

bool FlushLogBounded(int timeout_ms) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || OnBackendThread() || g_stopped.load(std::memory_order_acquire)) return true;
  return logger->backend.WaitForPass(static_cast<long long>(timeout_ms) * 1000000LL);
}

void StopLog() {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || OnBackendThread()) return;
  std::lock_guard lock(g_init_mutex);
  if (g_stopped.load(std::memory_order_acquire)) return;
  g_stopped.store(true, std::memory_order_seq_cst);
  // Every thread of the process passes a full barrier before this returns: a statement
  // whose busy mark is not visible now will see the stop.
  if (g_stop_sends_barrier.load(std::memory_order_relaxed)) {
    ::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  }
  // A statement that got past its stop check is finishing; once none is, nothing more
  // can be published and the backend's last pass writes everything.
  for (internal::ThreadQueue* queue = internal::FirstQueue(); queue != nullptr; queue = queue->Next()) {
    while (queue->busy.load(std::memory_order_seq_cst)) std::this_thread::yield();
  }
  logger->backend.Stop();
  g_stop_complete.store(true, std::memory_order_release);
}

Level CurrentLevel() {
  Logger* logger = Get();
  return logger->level.load(std::memory_order_relaxed);
}

bool Enabled(Level level) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) logger = Get();
  return level != Level::Off && level >= logger->level.load(std::memory_order_relaxed);
}

namespace detail {

unsigned char* Begin(Level level, const char* file, int line, fmt::string_view format, Decoder decoder,
                     std::size_t size) {
  internal::ThreadQueue* queue = t_queue;
  if (queue == nullptr) {
    Get();
    queue = ClaimThreadQueue();
  }
  // Large arguments go to a block of their own, taken before the statement is under way.
  const bool outside = size > internal::ThreadQueue::kMaxInlineArguments;
  unsigned char* block = outside ? new unsigned char[size] : nullptr;
  // Paired with StopLog: either the stop sees this statement busy and waits for it, or
  // the statement sees the stop and is written synchronously. That needs a full barrier
  // between the two; with the process barrier StopLog sends every thread, this side
  // needs only the compiler's, and the statement saves a locked instruction.
  if (g_stop_sends_barrier.load(std::memory_order_relaxed)) {
    queue->busy.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    queue->busy.store(true, std::memory_order_seq_cst);
  }
  if (g_stopped.load(std::memory_order_seq_cst)) {
    queue->busy.store(false, std::memory_order_release);
    delete[] block;
    return nullptr;
  }
  const std::int64_t stamp = internal::ReadStamp(g_tick_stamps.load(std::memory_order_relaxed));
  const std::size_t bytes = (sizeof(internal::RecordHeader) + (outside ? sizeof block : size) + 7) & ~std::size_t{7};
  unsigned char* record = queue->Reserve(bytes);
  new (record) internal::RecordHeader{static_cast<std::uint32_t>(bytes),
                                      outside ? internal::RecordKind::Outside : internal::RecordKind::Inline,
                                      level,
                                      queue->thread_id,
                                      line,
                                      stamp,
                                      file,
                                      format.data(),
                                      format.size(),
                                      decoder};
  unsigned char* arguments = record + sizeof(internal::RecordHeader);
  if (!outside) return arguments;
  std::memcpy(arguments, &block, sizeof block);
  queue->CountOutside();
  return block;
}

void Commit() {
  internal::ThreadQueue* queue = t_queue;
  queue->Publish();
  queue->busy.store(false, std::memory_order_release);
}

}  // namespace detail

void Write(Level level, const char* file, int line, const char*, fmt::string_view format, fmt::format_args args) {
  Get();
  fmt::memory_buffer text;
  fmt::vformat_to(std::back_inserter(text), format, args);
  const std::string_view message(text.data(), text.size());
  using Text = detail::StringArg;
  unsigned char* out = detail::Begin(level, file, line, "{}", &detail::Decode<Text>, Text::Size(message));
  if (out != nullptr) {
    Text::Write(out, message);
    detail::Commit();
    return;
  }
  while (!g_stop_complete.load(std::memory_order_acquire)) std::this_thread::yield();
  WriteSynchronously(level, file, line, message);
}

}  // namespace kemlin::log
