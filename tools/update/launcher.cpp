#include "tools/update/launcher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "tools/update/channels.h"
#include "tools/update/error.h"
#include "tools/update/events.h"
#include "tools/update/install.h"
#include "tools/update/launch.h"
#include "tools/update/stage.h"
#include "tools/update/options.h"
#include "tools/update/pin.h"
#include "tools/update/root.h"
#include "tools/update/signin.h"
#include "tools/update/text.h"

extern char** environ;

namespace kemlin::update {

namespace {

#ifndef KEMLIN_UPDATE_DEPOT_URL
#error "KEMLIN_UPDATE_DEPOT_URL is a build setting"
#endif
constexpr const char* kBuiltInDepot = KEMLIN_UPDATE_DEPOT_URL;

using Command = std::function<Status(const Opts&, EventWriter&)>;

// The stored channel's signed releases; private channels send the sign-in token.
ReleaseSource channelReleases(Process& process) {
  return [&process](const Opts& o) {
    const std::string token = isPublicChannel(o.channel)
                                  ? std::string()
                                  : loadToken(o, defaultSignInSettings(), process.getenv);
    return refresh(o, HttpSettings{}, token);
  };
}

// While a pin is set its release takes the channel's place; its downloads carry the token.
ReleaseSource pinAwareReleases(Process& process) {
  return [&process](const Opts& o) {
    PinSettings settings;
    if (!readPin(o.root).empty()) settings.token = loadToken(o, defaultSignInSettings(), process.getenv);
    return releases(channelReleases(process), settings)(o);
  };
}

std::map<std::string, Command> commandTable(Process& process) {
  std::map<std::string, Command> table;
  table["login"] = [&process](const Opts& opts, EventWriter& events) {
    return login(opts, events, process.err, defaultSignInSettings());
  };
  table["logout"] = [](const Opts& opts, EventWriter& events) { return logout(opts, events); };
  table["rollback"] = [](const Opts& opts, EventWriter& events) { return rollback(opts, events); };
  // Known commands whose work lives elsewhere; they must still select the command mode.
  table["channel"] = [&process](const Opts& opts, EventWriter& events) {
    const std::string name = opts.args.empty() ? opts.channel : opts.args[0];
    // Listing needs the token for the private channels; switching only for a private one.
    const bool needsToken = opts.args.empty() || !isPublicChannel(name);
    const std::string token =
        needsToken ? loadToken(opts, defaultSignInSettings(), process.getenv) : std::string();
    return channelCommand(opts, events, HttpSettings{}, token);
  };
  table["warm"] = [](const Opts& opts, EventWriter& events) { return warm(opts, events); };
  table["finish"] = [&process](const Opts& opts, EventWriter& events) {
    return finish(opts, events, process.err, pinAwareReleases(process));
  };
  table["pin"] = [&process](const Opts& opts, EventWriter& events) {
    PinSettings settings;
    settings.token = loadToken(opts, defaultSignInSettings(), process.getenv);
    return pin(opts, events, settings);
  };
  table["unpin"] = [&process](const Opts& opts, EventWriter& events) {
    return unpin(opts, events, channelReleases(process));
  };
  return table;
}

std::string folderOf(const std::string& path) {
  if (path.empty()) return ".";
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string nonEmptyEnv(Process& process, const std::string& name) {
  const auto value = process.getenv(name);
  return value && !value->empty() ? *value : std::string();
}

// LOCALAPPDATA, or the desktop's data folder when it is unset; empty when none is known.
std::string localAppData(Process& process) {
  std::string folder = nonEmptyEnv(process, "LOCALAPPDATA");
  if (folder.empty()) folder = nonEmptyEnv(process, "XDG_DATA_HOME");
  if (folder.empty()) {
    const std::string home = nonEmptyEnv(process, "HOME");
    if (!home.empty()) folder = joinPath(home, ".local/share");
  }
  return folder;
}

std::string defaultDepot(Process& process) {
  std::string depot = nonEmptyEnv(process, "KEMLIN_DEPOT");
  return depot.empty() ? std::string(kBuiltInDepot) : depot;
}

Status runCommand(const std::string& name, const Opts& opts, EventWriter& events,
                  const std::map<std::string, Command>& table, Process& process) {
  const ReleaseSource source = pinAwareReleases(process);
  if (name == "check") return check(opts, events, source);
  if (name == "stage") return stage(opts, events, source);
  if (name == "commit") return commit(opts, events);
  return table.at(name)(opts, events);
}

// The executable's folder, KEMLIN_DEPOT or the built-in depot, and the data folder.
Opts defaultOpts(Process& process) {
  Opts opts;
  opts.root = folderOf(process.executablePath);
  opts.depot = defaultDepot(process);
  const std::string appData = localAppData(process);
  opts.data = appData.empty() ? std::string("KemlinData") : joinPath(appData, "KemlinData");
  return opts;
}

int launcherMode(const std::vector<std::string>& arguments, Process& process) {
  const std::string root = folderOf(process.executablePath);
  if (arguments.empty() || arguments[0] != "--wait-pid") {
    const auto budget = launchBudget(process.getenv);
    if (budget.count() > 0) {
      Opts opts = defaultOpts(process);
      opts.channel = storedChannel(root);
      // The task may outlive this call: it takes nothing of `process` along.
      const std::string token = isPublicChannel(opts.channel)
                                    ? std::string()
                                    : loadToken(opts, defaultSignInSettings(), process.getenv);
      PinSettings pinSettings;
      if (!readPin(root).empty()) pinSettings.token = loadToken(opts, defaultSignInSettings(), process.getenv);
      (void)updateBeforeLaunch(
          budget, opts,
          releases([token](const Opts& o) { return refresh(o, HttpSettings{}, token); }, pinSettings));
    }
  }
  if (!process.executablePath.empty()) (void)selfUpdate(root, process.executablePath);
  return run(root, arguments, process.err);
}

}  // namespace

std::function<std::optional<std::string>(const std::string&)> systemEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::string ownExecutablePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

int runLauncher(const std::vector<std::string>& arguments, Process& process) {
  EventWriter events(&process.out);
  const auto table = commandTable(process);
  const bool commandMode =
      !arguments.empty() && (arguments[0] == "check" || arguments[0] == "stage" ||
                             arguments[0] == "commit" || table.count(arguments[0]) != 0);
  if (!commandMode) {
    std::vector<std::string> rest = arguments;
    if (!rest.empty() && rest[0] == "run") rest.erase(rest.begin());
    return launcherMode(rest, process);
  }

  const std::string& name = arguments[0];
  Opts opts = defaultOpts(process);
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  switch (parseFlags(name, rest, opts, process.err)) {
    case ParseOutcome::help: return 0;
    case ParseOutcome::bad: return 2;
    case ParseOutcome::ok: break;
  }
  if (opts.channel.empty()) opts.channel = storedChannel(opts.root);

  if (Status status = withTLSFallback(opts.data, [&] { return runCommand(name, opts, events, table, process); })) {
    Event line{{"event", std::string("error")}, {"message", status->message}};
    if (status->kind == "network_blocked") line["kind"] = status->kind;
    (void)events.write(line);
    return 1;
  }
  return 0;
}

}  // namespace kemlin::update
