#include "tools/update/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tools/update/install.h"
#include "tools/update/root.h"
#include "tools/update/step.h"
#include "tools/update/text.h"

extern char** environ;

namespace kemlin::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGameExecutable = "kemlin.exe";
constexpr const char* kLauncherTarget = "files/launcher/Kemlin.exe";

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<char*> argvOf(std::vector<std::string>& storage) {
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

std::string sha256Of(const nlohmann::json& meta) {
  const auto hashes = meta.find("hashes");
  if (hashes == meta.end() || !hashes->is_object()) return {};
  const auto sha = hashes->find("sha256");
  return sha != hashes->end() && sha->is_string() ? sha->get<std::string>() : std::string();
}

}  // namespace

void waitPid(pid_t pid) {
  if (pid <= 0) return;
  const int fd = pidfdOpen(pid);
  if (fd < 0) return;
  pollfd entry{fd, POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

int run(const std::string& root, std::vector<std::string> arguments, std::ostream& err) {
  std::int64_t start = unixNanos();
  if (arguments.size() >= 2 && arguments[0] == "--wait-pid") {
    long long pid = 0;
    const std::string& text = arguments[1];
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (parsed.ec == std::errc() && parsed.ptr == text.data() + text.size()) {
      waitPid(static_cast<pid_t>(pid));
    }
    start = unixNanos();
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  ::setenv("KEMLIN_LAUNCH_UNIX_NS", std::to_string(start).c_str(), 1);
  if (!arguments.empty() && arguments[0] == "--") arguments.erase(arguments.begin());

  std::string current = readCurrent(root);
  std::vector<std::string> candidates;
  // Only a version name may become a folder to run from.
  if (isVersionName(current)) candidates.push_back(guard(root, current, err));
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(joinPath(root, "versions"), error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (isVersionName(name) && installed(root, name)) candidates.push_back(name);
  }
  for (const std::string& version : candidates) {
    if (version.empty()) continue;
    const std::string program = joinPath(joinPath(joinPath(root, "versions"), version), kGameExecutable);
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argvOf(storage);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) return 0;
  }
  err << "kemlin: no installed version to run in " << root << '\n';
  return 1;
}

Status copyFile(const std::string& source, const std::string& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return makeError("open " + source + ": " + std::strerror(errno));
  struct stat info {};
  const mode_t mode = ::fstat(in, &info) == 0 ? (info.st_mode & 0777) : 0644;
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    const Error error = makeError("create " + destination + ": " + std::strerror(errno));
    ::close(in);
    return error;
  }
  Status status;
  std::vector<char> buffer(std::size_t{1} << 20);
  while (!status) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = makeError("read " + source + ": " + std::strerror(errno));
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && !status;) {
      const ssize_t written = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) status = makeError("write " + destination + ": " + std::strerror(errno));
      else done += written;
    }
  }
  ::close(in);
  if (!status && ::fsync(out) != 0) status = makeError("sync " + destination + ": " + std::strerror(errno));
  if (::close(out) != 0 && !status) status = makeError("close " + destination + ": " + std::strerror(errno));
  return status;
}

bool selfUpdate(const std::string& root, const std::string& exe) {
  const std::string old = exe + ".old";
  const std::string fresh = exe + ".new";
  step("remove old launcher");
  ::unlink(old.c_str());
  const std::string current = readCurrent(root);
  const auto files = installed(root, current);
  if (!files || !files->contains(kLauncherTarget)) return false;
  const nlohmann::json& target = files->at(kLauncherTarget);
  const std::string want = sha256Of(target);
  std::error_code error;
  const auto size = fs::file_size(exe, error);
  if (!error && target.contains("length") && target["length"] == size) {
    const auto got = fileSHA256(exe);
    if (std::holds_alternative<std::string>(got) && std::get<std::string>(got) == want) return false;
  }
  const std::string source = joinPath(joinPath(joinPath(joinPath(root, "versions"), current), "launcher"), "Kemlin.exe");
  step("copy new launcher");
  const Status copied = copyFile(source, fresh);
  const auto got = copied ? std::variant<std::string, Error>(*copied) : fileSHA256(fresh);
  if (std::holds_alternative<std::string>(got) && std::get<std::string>(got) == want) {
    // The old program stays reachable as ".old" through a second link, and the new one takes the
    // name in one rename, so the program's path never stands empty.
    step("link old launcher");
    if (::link(exe.c_str(), old.c_str()) == 0 || errno == ENOENT) {
      step("rename new launcher");
      if (std::rename(fresh.c_str(), exe.c_str()) == 0) return true;
    }
  }
  ::unlink(fresh.c_str());
  return false;
}

std::variant<std::string, Error> stageAndCommit(const Opts& opts, const ReleaseSource& source,
                                                const StoreSettings& settings) {
  auto taken = source(opts);
  if (auto* error = std::get_if<Error>(&taken)) return *error;
  const Releases& releases = std::get<Releases>(taken);
  const std::string current = readCurrent(opts.root);
  const std::string offered = withoutBad(offer(releases, installID(opts.data)).version, releases,
                                         badVersions(opts.root), current);
  if (offered.empty() || offered == current) return std::string();
  Opts chosen = opts;
  chosen.version = offered;
  std::ostringstream ignored;
  EventWriter quiet(&ignored);
  quiet.discard();
  if (Status status = stage(chosen, quiet, [&](const Opts&) { return releases; }, settings)) return *status;
  // A budget that ran out during staging leaves the commit to a later run.
  if (cancelled(settings)) return makeError("cancelled");
  if (Status status = commit(chosen, quiet)) return *status;
  return offered;
}

Status withTLSFallback(const std::string& data, const std::function<Status()>& op) {
  const std::string marker = joinPath(data, "tls-classic");
  std::error_code error;
  if (fs::exists(marker, error)) classicTLS();
  Status first = op();
  if (!first || !handshakeRefused(first->message)) return first;
  Status cause = first;
  if (!classicTLSOn()) {
    classicTLS();
    Status second = op();
    if (!second) {
      fs::create_directories(data, error);
      (void)writeFile(marker, "X25519MLKEM768 refused by this network; classical key exchange works\n");
      return second;
    }
    if (!handshakeRefused(second->message)) return second;
    cause = second;
  }
  return makeError(
      "this network blocks the update server (a firewall or proxy that intercepts HTTPS, as many office "
      "networks have): " + cause->message,
      "network_blocked");
}

std::chrono::seconds launchBudget(const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  const auto text = getenv("KEMLIN_LAUNCH_UPDATE_SECONDS");
  long long seconds = 0;
  if (text && !text->empty()) {
    const auto parsed = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (parsed.ec == std::errc() && parsed.ptr == text->data() + text->size() && seconds >= 0) {
      return std::chrono::seconds(seconds);
    }
  }
  return std::chrono::seconds(20);
}

std::string updateBeforeLaunch(std::chrono::milliseconds budget, const Opts& opts, ReleaseSource source,
                               StoreSettings settings, std::chrono::milliseconds grace) {
  if (budget.count() <= 0) return {};
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::string> version;
  };
  // Shared with the task, which may outlive this call.
  const auto slot = std::make_shared<Slot>();
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  settings.http.cancel = cancel;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::thread([slot, opts, source = std::move(source), settings] {
    std::string version;
    (void)withTLSFallback(opts.data, [&]() -> Status {
      auto result = stageAndCommit(opts, source, settings);
      if (auto* error = std::get_if<Error>(&result)) return *error;
      version = std::get<std::string>(result);
      return std::nullopt;
    });
    std::lock_guard lock(slot->mutex);
    slot->version = version;
    slot->ready.notify_all();
  }).detach();
  std::unique_lock lock(slot->mutex);
  if (slot->ready.wait_until(lock, deadline, [&] { return slot->version.has_value(); })) {
    *cancel = true;
    return *slot->version;
  }
  *cancel = true;
  if (slot->ready.wait_for(lock, grace, [&] { return slot->version.has_value(); })) return *slot->version;
  return {};
}

Status finish(const Opts& opts, EventWriter& events, std::ostream& err, const ReleaseSource& source,
              const StoreSettings& settings) {
  if (opts.waitPid > 0) waitPid(static_cast<pid_t>(opts.waitPid));
  events.discard();
  auto installedVersion = stageAndCommit(opts, source, settings);
  if (auto* error = std::get_if<Error>(&installedVersion)) return *error;
  const std::string& version = std::get<std::string>(installedVersion);
  if (!version.empty()) err << "kemlin: installed " << version << " after the game exited\n";
  return std::nullopt;
}

Status warm(const Opts& opts, EventWriter& events, const WarmSettings& settings) {
  if (opts.version.empty()) return makeError("warm needs --version");
  if (!installed(opts.root, opts.version)) return makeError("version " + opts.version + " is not installed");
  const std::string program = joinPath(joinPath(joinPath(opts.root, "versions"), opts.version), kGameExecutable);
  std::vector<std::string> storage{program,
                                   "--headless",
                                   "--offscreen=64x64",
                                   "--ticks=2",
                                   "--set=update.enabled=0",
                                   "--set=telemetry.enabled=0"};
  std::vector<char*> argv = argvOf(storage);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The spawn attributes cannot ask for the idle policy; a child inherits its spawning thread's
  // policy, so a short-lived thread that turned itself idle starts it.
  int spawned = 0;
  std::thread spawner([&] {
    const sched_param priority{};
    (void)::sched_setscheduler(0, SCHED_IDLE, &priority);
    spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  });
  spawner.join();
  posix_spawn_file_actions_destroy(&actions);
  std::string failure;
  if (spawned != 0) {
    failure = "start " + program + ": " + std::strerror(spawned);
  } else {
    const int fd = pidfdOpen(pid);
    bool timedOut = false;
    if (fd >= 0) {
      pollfd entry{fd, POLLIN, 0};
      while (true) {
        const auto left = settings.limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started);
        if (left.count() <= 0) {
          timedOut = true;
          break;
        }
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) break;
      }
      ::close(fd);
    }
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
      failure = "killed after " + std::to_string(settings.limit.count()) + " ms";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      failure = "exit status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      failure = "ended by signal " + std::to_string(WTERMSIG(status));
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  Event line{{"event", std::string("warmed")},
             {"version", opts.version},
             {"ms", static_cast<std::int64_t>(ms.count())},
             {"ok", failure.empty()}};
  if (!failure.empty()) line["error"] = failure;
  return events.write(line);
}

}  // namespace kemlin::update
