#include "engine/crash/api/crash.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/crash/api/exception.h"
#include "engine/crash/api/paths.h"
#include "engine/crash/internal/report.h"
#include "engine/crash/internal/unwind.h"

#ifndef KEMLIN_CRASH_DSN
#define KEMLIN_CRASH_DSN ""
#endif

namespace kemlin::crash {
namespace {

std::atomic<bool> g_started{false};
std::atomic<FaultDescriber*> g_describer_cell{nullptr};
std::atomic<ExceptionFilter> g_previous_filter{nullptr};
std::once_flag g_filter_once;

// Never handed out by reference: LoadReleaseName replaces it while others may read it.
// Left to the end of the process: threads still running at exit may ask for it.
std::mutex g_release_mutex;
std::string& g_release = *new std::string();
bool g_release_loaded = false;

// The crash-time report; a fault is reported once, so one static buffer serves.
char g_crash_scratch[512 * 1024];

std::string JsonQuote(std::string_view text) {
  std::vector<char> buffer(text.size() * 6 + 2);
  internal::FixedText out(buffer.data(), buffer.size());
  out.AppendChar('"');
  out.AppendJsonEscaped(text);
  out.AppendChar('"');
  return std::string(out.View());
}

std::int32_t CrashReportFilter(const ExceptionInfo* info) {
  if (g_started.load(std::memory_order_acquire) && info != nullptr) {
    internal::ReportInput input;
    input.exception = info;
    input.exception_type = internal::ExceptionName(info->code);
    input.exception_value = "Fatal Error";
    FaultDescriber* cell = g_describer_cell.load(std::memory_order_acquire);
    if (info->code == kAccessViolation && info->parameter_count >= 2 && cell != nullptr &&
        *cell != nullptr) {
      if (const char* text = (*cell)(info->parameters[1])) {
        input.extra_tags[0] = {"memory.fault", text};
        input.extra_tags[1] = {"memory.access", info->parameters[0] == 1 ? "write" : "read"};
        input.extra_tag_count = 2;
      }
    }
    internal::ContextWalk walk;
    if (info->context != nullptr && internal::StartContextWalk(walk, info->context)) {
      input.frames = &internal::NextContextFrame;
      input.frame_state = &walk;
    }
    internal::WriteReportFile(input, g_crash_scratch, sizeof g_crash_scratch);
  }
  const ExceptionFilter previous = g_previous_filter.load(std::memory_order_acquire);
  return previous != nullptr ? previous(info) : kContinueSearch;
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::size_t position = 0;
  while (position != std::string::npos) {
    position = path.find('/', position + 1);
    const std::string prefix = path.substr(0, position);
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

const char* Environment(const char* name) {
  const char* value = std::getenv(name);
  return value;
}

}  // namespace

CrashHandle& CrashHandle::operator=(CrashHandle&& other) noexcept {
  if (this != &other) {
    if (cell_ != nullptr) {
      Shutdown();
      delete cell_;
    }
    cell_ = other.cell_;
    other.cell_ = nullptr;
  }
  return *this;
}

CrashHandle::~CrashHandle() {
  if (cell_ == nullptr) return;
  Shutdown();
  delete cell_;
}

CrashHandle Init(const Options& options, std::string* error) {
  if (g_started.exchange(true)) {
    if (error != nullptr) *error = "crash reporting already started";
    return CrashHandle();
  }

  // The DSN only selects where reports would be sent; nothing is uploaded here, and it
  // is never written into a report or a log line.
  std::string dsn;
  if (const char* value = Environment("SENTRY_DSN")) {
    dsn = value;
  } else {
    dsn = options.dsn.empty() ? std::string(KEMLIN_CRASH_DSN) : options.dsn;
  }
  const std::string release =
      Environment("SENTRY_RELEASE") != nullptr ? Environment("SENTRY_RELEASE") : ReleaseName();
  std::string environment;
  if (const char* value = Environment("SENTRY_ENVIRONMENT")) {
    environment = value;
  } else {
    environment = ReleaseName() == "kemlin@dev" ? "dev" : "production";
  }
  const char* debug_value = Environment("SENTRY_DEBUG");
  const bool debug = debug_value != nullptr && std::string_view(debug_value) == "1";

  const std::string program_folder = ProgramFolder();
  std::string database;
  if (!options.database.empty()) {
    database = options.database;
  } else if (const std::u16string user_data = UserDataPath(); !user_data.empty()) {
    database = WideToUtf8(user_data) + "/crash-reports";
  } else {
    database = JoinPath(program_folder, "crash-reports");
  }

  std::vector<std::string> attachments;
  for (const std::string& attachment : options.attachments) {
    attachments.push_back(JoinPath(program_folder, attachment));
  }

  auto* cell = new FaultDescriber(options.fault_describer);
  if (!MakeDirectories(database)) {
    if (debug) std::fprintf(stderr, "crash: cannot create the report folder %s\n", database.c_str());
    if (error != nullptr) *error = "sentry_init failed";
    Shutdown();
    delete cell;
    return CrashHandle();
  }

  internal::ScopeSetRelease(release, environment);
  internal::SetDatabase(database);
  internal::SetAttachments(attachments);
  if (options.envelope_sink) internal::SetEnvelopeSink(options.envelope_sink);
  g_describer_cell.store(cell, std::memory_order_release);
  std::call_once(g_filter_once, [] {
    g_previous_filter.store(SetUnhandledExceptionFilter(&CrashReportFilter));
  });
  if (debug) {
    std::fprintf(stderr, "crash: reports in %s, release %s, environment %s, dsn %s\n",
                 database.c_str(), release.c_str(), environment.c_str(),
                 dsn.empty() ? "none" : "set");
  }
  return CrashHandle(cell);
}

void Shutdown() {
  internal::SetEnvelopeSink({});
  g_describer_cell.store(nullptr, std::memory_order_release);
  g_started.store(false, std::memory_order_release);
}

bool Started() { return g_started.load(std::memory_order_acquire); }

std::string DatabasePath() { return internal::DatabaseFolder(); }

void SetTag(std::string_view key, std::string_view value) {
  if (!Started()) return;
  internal::ScopeSetTag(key, value);
}

void AddBreadcrumb(std::string_view type, std::string_view category, std::string_view message) {
  if (!Started()) return;
  internal::ScopeAddBreadcrumb(type, category, message);
}

void SetFlagsContext(std::span<const EvaluatedFlag> flags) {
  if (!Started()) return;
  std::string object = "{\"values\":[";
  const std::size_t count = flags.size() < 100 ? flags.size() : 100;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) object += ',';
    object += "{\"flag\":" + JsonQuote(flags[i].name) +
              ",\"result\":" + (flags[i].result ? "true" : "false") + "}";
  }
  object += "]}";
  internal::ScopeSetContext("flags", std::move(object));
}

void SetGpuContext(const GpuInfo& gpu) {
  if (!Started()) return;
  std::string object = "{\"name\":" + JsonQuote(gpu.name) + ",\"api_type\":" + JsonQuote(gpu.api_type) +
                       ",\"memory_size\":" + std::to_string(gpu.memory_size >> 20) +
                       ",\"discrete\":" + (gpu.discrete ? "true" : "false") +
                       ",\"mesh_shaders\":" + (gpu.mesh_shaders ? "true" : "false") +
                       ",\"type\":\"gpu\"}";
  internal::ScopeSetContext("gpu", std::move(object));
  internal::ScopeSetTag("gpu.name", gpu.name);
  internal::ScopeSetTag("gpu.api", gpu.api_type);
  internal::ScopeSetTag("gpu.mesh_shaders", gpu.mesh_shaders ? "yes" : "no");
  internal::ScopeSetTag("quality", gpu.quality);
  internal::ScopeSetAttribute("gpu.name", gpu.name);
  internal::ScopeSetAttribute("gpu.api", gpu.api_type);
  internal::ScopeSetAttribute("quality", gpu.quality);
}

std::string ParseReleaseVersion(std::string_view text) {
  static constexpr std::string_view kDev = "kemlin@dev";
  if (text.size() <= 8) return std::string(kDev);
  const std::size_t key = text.find("\"version\"");
  if (key == std::string_view::npos) return std::string(kDev);
  const std::size_t colon = text.find(':', key + 9);
  if (colon == std::string_view::npos) return std::string(kDev);
  const std::size_t open = text.find('"', colon + 1);
  if (open == std::string_view::npos) return std::string(kDev);
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return std::string(kDev);
  const std::string_view version = text.substr(open + 1, close - open - 1);
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::string(kDev);
  }
  return "kemlin@" + std::string(version);
}

namespace {
std::string ReadReleaseName() {
  std::ifstream file(JoinPath(ProgramFolder(), "build.json"), std::ios::binary);
  if (!file) return "kemlin@dev";
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ParseReleaseVersion(text);
}
}  // namespace

void LoadReleaseName() {
  std::string release = ReadReleaseName();
  std::lock_guard lock(g_release_mutex);
  g_release = std::move(release);
  g_release_loaded = true;
}

std::string ReleaseName() {
  {
    std::lock_guard lock(g_release_mutex);
    if (g_release_loaded) return g_release;
  }
  // Read outside the lock; a load that finished meanwhile wins.
  std::string release = ReadReleaseName();
  std::lock_guard lock(g_release_mutex);
  if (!g_release_loaded) {
    g_release = std::move(release);
    g_release_loaded = true;
  }
  return g_release;
}

}  // namespace kemlin::crash
