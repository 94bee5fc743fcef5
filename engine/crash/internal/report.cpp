#include "engine/crash/internal/report.h"

#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <fcntl.h>
#include <libunwind.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kemlin::crash::internal {
namespace {

constexpr std::size_t kTagsCapacity = 16 * 1024;
constexpr std::size_t kRestCapacity = 96 * 1024;
constexpr std::size_t kMaxBreadcrumbs = 100;
constexpr std::size_t kMaxAttachments = 8;
constexpr std::size_t kPathCapacity = 4096;

struct Breadcrumb {
  double timestamp;
  std::string type;
  std::string category;
  std::string message;
};

struct Scope {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> tags;
  std::map<std::string, std::string, std::less<>> contexts;
  std::map<std::string, std::string, std::less<>> attributes;
  std::deque<Breadcrumb> breadcrumbs;
  std::string release;
  std::string environment;
};

Scope& TheScope() {
  static Scope* scope = new Scope();
  return *scope;
}

// Published copies of the serialised scope. A change fills a copy that is neither the
// current one nor held by a reader, then makes it current; a reader holds the copy it
// found current until it is done, so two quick changes cannot rewrite it under a crash.
// All orders are sequentially consistent: a reader's hold and a writer's check of it
// must not pass each other.
constexpr int kSnapshotCount = 4;
struct Snapshot {
  char tags[kTagsCapacity];
  std::size_t tags_length = 0;
  char rest[kRestCapacity];
  std::size_t rest_length = 0;
  std::atomic<int> readers{0};
};
Snapshot g_snapshots[kSnapshotCount];
std::atomic<int> g_current_snapshot{-1};

// Under the scope's lock. Readers hold a copy only while they copy it out, so one frees
// up soon unless every spare copy is held at once.
int FreeSnapshot() {
  for (;;) {
    const int current = g_current_snapshot.load();
    for (int i = 0; i < kSnapshotCount; ++i) {
      if (i != current && g_snapshots[i].readers.load() == 0) return i;
    }
    std::this_thread::yield();
  }
}

char g_database[kPathCapacity];
std::atomic<bool> g_database_set{false};
char g_attachments[kMaxAttachments][kPathCapacity];
std::atomic<int> g_attachment_count{0};

std::mutex g_sink_mutex;
EnvelopeSink g_sink;

double NowSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void AppendJsonString(FixedText& out, std::string_view text) {
  out.AppendChar('"');
  out.AppendJsonEscaped(text);
  out.AppendChar('"');
}

void AppendTimestamp(FixedText& out, double seconds) {
  const auto whole = static_cast<std::uint64_t>(seconds);
  out.AppendDecimal(whole);
  out.AppendChar('.');
  const auto millis = static_cast<std::uint64_t>((seconds - static_cast<double>(whole)) * 1000.0);
  char digits[3] = {static_cast<char>('0' + millis / 100 % 10), static_cast<char>('0' + millis / 10 % 10),
                    static_cast<char>('0' + millis % 10)};
  out.Append(std::string_view(digits, 3));
}

// Under the scope's lock.
void Publish(Scope& scope) {
  const int next = FreeSnapshot();
  Snapshot& snapshot = g_snapshots[next];
  FixedText tags(snapshot.tags, kTagsCapacity);
  bool first = true;
  for (const auto& [key, value] : scope.tags) {
    if (!first) tags.AppendChar(',');
    first = false;
    AppendJsonString(tags, key);
    tags.AppendChar(':');
    AppendJsonString(tags, value);
  }
  snapshot.tags_length = tags.overflowed() ? 0 : tags.size();

  FixedText rest(snapshot.rest, kRestCapacity);
  rest.Append("\"release\":");
  AppendJsonString(rest, scope.release);
  rest.Append(",\"environment\":");
  AppendJsonString(rest, scope.environment);
  rest.Append(",\"contexts\":{");
  first = true;
  for (const auto& [name, object] : scope.contexts) {
    if (!first) rest.AppendChar(',');
    first = false;
    AppendJsonString(rest, name);
    rest.AppendChar(':');
    rest.Append(object);
  }
  rest.Append("},\"extra\":{");
  first = true;
  for (const auto& [key, value] : scope.attributes) {
    if (!first) rest.AppendChar(',');
    first = false;
    AppendJsonString(rest, key);
    rest.AppendChar(':');
    AppendJsonString(rest, value);
  }
  rest.Append("},\"breadcrumbs\":{\"values\":[");
  first = true;
  for (const Breadcrumb& crumb : scope.breadcrumbs) {
    if (!first) rest.AppendChar(',');
    first = false;
    rest.Append("{\"timestamp\":");
    AppendTimestamp(rest, crumb.timestamp);
    rest.Append(",\"type\":");
    AppendJsonString(rest, crumb.type);
    rest.Append(",\"category\":");
    AppendJsonString(rest, crumb.category);
    rest.Append(",\"message\":");
    AppendJsonString(rest, crumb.message);
    rest.AppendChar('}');
  }
  rest.Append("]}");
  if (rest.overflowed()) {
    // Keep the report valid without the scope rather than cut it mid-text.
    rest.Clear();
    rest.Append("\"release\":");
    AppendJsonString(rest, scope.release);
  }
  snapshot.rest_length = rest.size();
  g_current_snapshot.store(next);
}

void RandomEventId(char out[32]) {
  unsigned char bytes[16] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    for (unsigned char& byte : bytes) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<unsigned char>(mix >> 56);
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
}

void AppendFrameObject(FixedText& out, std::uint64_t address) {
  out.Append("{\"instruction_addr\":\"0x");
  out.AppendHex(address);
  out.AppendChar('"');
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr) {
    out.Append(",\"package\":");
    AppendJsonString(out, BaseName(info.dli_fname));
    out.Append(",\"image_addr\":\"0x");
    out.AppendHex(reinterpret_cast<std::uint64_t>(info.dli_fbase));
    out.AppendChar('"');
    if (info.dli_sname != nullptr) {
      out.Append(",\"function\":");
      AppendJsonString(out, info.dli_sname);
    }
  }
  out.AppendChar('}');
}

void BuildEvent(FixedText& out, const ReportInput& input, std::string_view event_id) {
  out.Append("{\"event_id\":");
  AppendJsonString(out, event_id);
  out.Append(",\"timestamp\":");
  AppendTimestamp(out, NowSeconds());
  out.Append(",\"platform\":\"native\",\"level\":\"fatal\",\"logger\":\"kemlin\"");

  const ScopeSnapshot scope;
  out.Append(",\"tags\":{");
  bool first = true;
  for (int i = 0; i < input.extra_tag_count && i < 4; ++i) {
    if (!first) out.AppendChar(',');
    first = false;
    AppendJsonString(out, input.extra_tags[i].key);
    out.AppendChar(':');
    AppendJsonString(out, input.extra_tags[i].value);
  }
  if (!scope.tags().empty()) {
    if (!first) out.AppendChar(',');
    out.Append(scope.tags());
  }
  out.AppendChar('}');
  if (!scope.rest().empty()) {
    out.AppendChar(',');
    out.Append(scope.rest());
  }

  out.Append(",\"exception\":{\"values\":[{\"type\":");
  AppendJsonString(out, input.exception_type);
  out.Append(",\"value\":");
  AppendJsonString(out, input.exception_value);
  if (input.exception != nullptr) {
    out.Append(",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false,\"meta\":{");
    out.Append("\"signal\":{\"number\":");
    out.AppendDecimal(static_cast<std::uint64_t>(input.exception->signal));
    out.Append("},\"exception\":{\"code\":");
    out.AppendDecimal(input.exception->code);
    out.Append(",\"address\":\"0x");
    out.AppendHex(input.exception->address);
    out.Append("\"}}}");
  }
  if (input.frames != nullptr) {
    // Frames are listed oldest first; at most 256 of the innermost are kept.
    std::uint64_t addresses[256];
    int count = 0;
    std::uint64_t address = 0;
    while (count < 256 && input.frames(input.frame_state, &address)) addresses[count++] = address;
    out.Append(",\"stacktrace\":{\"frames\":[");
    for (int i = count - 1; i >= 0; --i) {
      AppendFrameObject(out, addresses[i]);
      if (i > 0) out.AppendChar(',');
    }
    out.Append("]}");
  }
  out.Append("}]}}");
}

using Output = bool (*)(void* target, std::string_view bytes);

bool AppendItemHeader(Output output, void* target, std::string_view type, std::uint64_t length,
                      std::string_view filename, std::string_view attachment_type) {
  char buffer[512];
  FixedText header(buffer, sizeof buffer);
  header.Append("{\"type\":");
  AppendJsonString(header, type);
  header.Append(",\"length\":");
  header.AppendDecimal(length);
  if (!filename.empty()) {
    header.Append(",\"filename\":");
    AppendJsonString(header, filename);
  }
  if (!attachment_type.empty()) {
    header.Append(",\"attachment_type\":");
    AppendJsonString(header, attachment_type);
  }
  header.Append("}\n");
  return !header.overflowed() && output(target, header.View());
}

bool CopyFileItem(Output output, void* target, const char* path, std::string_view filename,
                  std::string_view attachment_type) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // a missing attachment is left out
  struct stat status{};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return true;
  }
  const auto length = static_cast<std::uint64_t>(status.st_size);
  bool ok = AppendItemHeader(output, target, "attachment", length, filename, attachment_type);
  char chunk[4096];
  std::uint64_t left = length;
  while (ok && left > 0) {
    const ssize_t got = ::read(fd, chunk, left < sizeof chunk ? left : sizeof chunk);
    if (got <= 0) {
      // The file shrank while we read it: pad, so the item keeps its announced length.
      for (std::size_t i = 0; i < sizeof chunk; ++i) chunk[i] = '\n';
      const std::size_t pad = left < sizeof chunk ? left : sizeof chunk;
      ok = output(target, std::string_view(chunk, pad));
      left -= pad;
      continue;
    }
    ok = output(target, std::string_view(chunk, static_cast<std::size_t>(got)));
    left -= static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return ok && output(target, "\n");
}

bool WriteEnvelope(Output output, void* target, const ReportInput& input, char* scratch,
                   std::size_t scratch_size, std::string_view event_id) {
  FixedText event(scratch, scratch_size);
  BuildEvent(event, input, event_id);
  if (event.overflowed()) return false;

  char buffer[128];
  FixedText header(buffer, sizeof buffer);
  header.Append("{\"event_id\":");
  AppendJsonString(header, event_id);
  header.Append("}\n");
  if (!output(target, header.View())) return false;
  if (!AppendItemHeader(output, target, "event", event.size(), {}, {})) return false;
  if (!output(target, event.View()) || !output(target, "\n")) return false;
  if (!input.dump_path.empty()) {
    char path[kPathCapacity];
    FixedText dump(path, sizeof path - 1);
    dump.Append(input.dump_path);
    if (!dump.overflowed()) {
      path[dump.size()] = '\0';
      if (!CopyFileItem(output, target, path, input.dump_name, "event.minidump")) return false;
    }
  }
  const int attachments = g_attachment_count.load(std::memory_order_acquire);
  for (int i = 0; i < attachments; ++i) {
    if (!CopyFileItem(output, target, g_attachments[i], BaseName(g_attachments[i]), {})) return false;
  }
  return true;
}

bool WriteToFd(void* target, std::string_view bytes) {
  return WriteAll(*static_cast<int*>(target), bytes);
}

bool AppendToString(void* target, std::string_view bytes) {
  static_cast<std::string*>(target)->append(bytes);
  return true;
}

}  // namespace

ScopeSnapshot::ScopeSnapshot() {
  // A change between finding the current copy and holding it may already be refilling
  // that copy: hold it only if it is still current once held. Changes are rare next to
  // the time this takes, so a few tries suffice; past them the report goes without its
  // scope rather than wait.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int current = g_current_snapshot.load();
    if (current < 0) return;
    g_snapshots[current].readers.fetch_add(1);
    if (g_current_snapshot.load() == current) {
      index_ = current;
      return;
    }
    g_snapshots[current].readers.fetch_sub(1);
  }
}

ScopeSnapshot::~ScopeSnapshot() {
  if (index_ >= 0) g_snapshots[index_].readers.fetch_sub(1);
}

std::string_view ScopeSnapshot::tags() const {
  if (index_ < 0) return {};
  return {g_snapshots[index_].tags, g_snapshots[index_].tags_length};
}

std::string_view ScopeSnapshot::rest() const {
  if (index_ < 0) return {};
  return {g_snapshots[index_].rest, g_snapshots[index_].rest_length};
}

std::string_view ExceptionName(std::uint32_t code) {
  switch (code) {
    case kAccessViolation: return "EXCEPTION_ACCESS_VIOLATION";
    case kIllegalInstruction: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case kIntegerDivideByZero: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case kIntegerOverflow: return "EXCEPTION_INT_OVERFLOW";
    case kFloatInvalid: return "EXCEPTION_FLT_INVALID_OPERATION";
    case kBreakpoint: return "EXCEPTION_BREAKPOINT";
    case kFatalAppExit: return "STATUS_FATAL_APP_EXIT";
    case kFailFast: return "STATUS_STACK_BUFFER_OVERRUN";
    case kHangCode: return "Hang";
    default: return "UNKNOWN";
  }
}

void ScopeSetTag(std::string_view key, std::string_view value) {
  Scope& scope = TheScope();
  std::lock_guard lock(scope.mutex);
  scope.tags.insert_or_assign(std::string(key), std::string(value));
  Publish(scope);
}

void ScopeSetContext(std::string_view name, std::string json_object) {
  Scope& scope = TheScope();
  std::lock_guard lock(scope.mutex);
  scope.contexts.insert_or_assign(std::string(name), std::move(json_object));
  Publish(scope);
}

void ScopeSetAttribute(std::string_view key, std::string_view value) {
  Scope& scope = TheScope();
  std::lock_guard lock(scope.mutex);
  scope.attributes.insert_or_assign(std::string(key), std::string(value));
  Publish(scope);
}

void ScopeAddBreadcrumb(std::string_view type, std::string_view category,
                        std::string_view message) {
  Scope& scope = TheScope();
  std::lock_guard lock(scope.mutex);
  scope.breadcrumbs.push_back(
      Breadcrumb{NowSeconds(), std::string(type), std::string(category), std::string(message)});
  while (scope.breadcrumbs.size() > kMaxBreadcrumbs) scope.breadcrumbs.pop_front();
  Publish(scope);
}

void ScopeSetRelease(std::string_view release, std::string_view environment) {
  Scope& scope = TheScope();
  std::lock_guard lock(scope.mutex);
  scope.release = release;
  scope.environment = environment;
  Publish(scope);
}

void ScopeClear() {
  Scope& scope = TheScope();
  std::lock_guard lock(scope.mutex);
  scope.tags.clear();
  scope.contexts.clear();
  scope.attributes.clear();
  scope.breadcrumbs.clear();
  Publish(scope);
}

void SetDatabase(std::string_view folder) {
  g_database_set.store(false, std::memory_order_release);
  FixedText text(g_database, kPathCapacity - 1);
  text.Append(folder);
  if (text.overflowed()) return;
  g_database[text.size()] = '\0';
  g_database_set.store(true, std::memory_order_release);
}

void SetAttachments(const std::vector<std::string>& absolute_paths) {
  g_attachment_count.store(0, std::memory_order_release);
  int count = 0;
  for (const std::string& path : absolute_paths) {
    if (count == static_cast<int>(kMaxAttachments) || path.size() >= kPathCapacity) continue;
    path.copy(g_attachments[count], path.size());
    g_attachments[count][path.size()] = '\0';
    ++count;
  }
  g_attachment_count.store(count, std::memory_order_release);
}

void SetEnvelopeSink(EnvelopeSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

bool HasEnvelopeSink() {
  std::lock_guard lock(g_sink_mutex);
  return static_cast<bool>(g_sink);
}

std::string DatabaseFolder() {
  return g_database_set.load(std::memory_order_acquire) ? std::string(g_database) : std::string();
}

namespace {

// Writes "<id>.envelope" into the database folder: `fill` writes the bytes into a
// temporary sibling, which is renamed over once written (and synced when `durable`: a
// report must survive the crash it describes). Async-signal-safe when `fill` is.
template <class Fill>
bool WriteDatabaseFile(std::string_view id, bool durable, Fill fill) {
  if (!g_database_set.load(std::memory_order_acquire)) return false;
  char final_path[kPathCapacity + 64];
  FixedText path(final_path, sizeof final_path - 1);
  path.Append(g_database);
  path.AppendChar('/');
  path.Append(id);
  path.Append(".envelope");
  char temporary_path[kPathCapacity + 64];
  FixedText temporary(temporary_path, sizeof temporary_path - 1);
  temporary.Append(path.View());
  temporary.Append(".tmp");
  if (path.overflowed() || temporary.overflowed()) return false;
  final_path[path.size()] = '\0';
  temporary_path[temporary.size()] = '\0';

  int fd = ::open(temporary_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = fill(fd);
  const bool synced = !durable || ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || !synced || ::rename(temporary_path, final_path) != 0) {
    ::unlink(temporary_path);
    return false;
  }
  return true;
}

}  // namespace

bool WriteReportFile(const ReportInput& input, char* scratch, std::size_t scratch_size) {
  char event_id[32];
  RandomEventId(event_id);
  const std::string_view id(event_id, sizeof event_id);
  return WriteDatabaseFile(id, true, [&](int fd) {
    return WriteEnvelope(&WriteToFd, &fd, input, scratch, scratch_size, id);
  });
}

bool SendEnvelope(std::string_view envelope) {
  EnvelopeSink sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(envelope.data(), envelope.size());
    return true;
  }
  char file_id[32];
  RandomEventId(file_id);
  // Not synced: this runs on the caller's thread, often the frame loop's, and a lost
  // envelope costs less than a stalled frame.
  return WriteDatabaseFile(std::string_view(file_id, sizeof file_id), false,
                           [envelope](int fd) { return WriteAll(fd, envelope); });
}

bool SendReport(const ReportInput& input) {
  EnvelopeSink sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  std::vector<char> scratch(512 * 1024);
  if (!sink) return WriteReportFile(input, scratch.data(), scratch.size());
  char event_id[32];
  RandomEventId(event_id);
  std::string envelope;
  if (!WriteEnvelope(&AppendToString, &envelope, input, scratch.data(), scratch.size(),
                     std::string_view(event_id, sizeof event_id))) {
    return false;
  }
  sink(envelope.data(), envelope.size());
  return true;
}

void CaptureCallerStack(CallerStack& stack) {
  void* addresses[128];
  const int count = unw_backtrace(addresses, 128);
  stack.count = count < 0 ? 0 : count;
  stack.next = 0;
  for (int i = 0; i < stack.count; ++i) {
    stack.addresses[i] = reinterpret_cast<std::uint64_t>(addresses[i]);
  }
}

bool NextCallerFrame(void* state, std::uint64_t* address) {
  auto* stack = static_cast<CallerStack*>(state);
  if (stack->next >= stack->count) return false;
  *address = stack->addresses[stack->next++];
  return true;
}

}  // namespace kemlin::crash::internal
