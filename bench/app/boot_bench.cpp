// The headless product's start and ticks, beside baselines measured in the same run:
// - the program started for one tick until it exits, against starting /bin/true; the
//   counter started_ms is the boot clock's "started" milestone from the program's log
//   (process creation to host ready, i.e. to the first tick);
// - the mean time of one tick over 640 host steps of 1/64 s, against 640 progresses of a
//   world that holds only the phases (the bare ECS pipeline cost).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/log/api/log.h"
#include "game/app/api/host.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kTicks = 640;

void EnsureSilentLogger() {
  static const bool created = [] {
    kemlin::log::Options options;
    options.console = false;
    kemlin::log::Init(options);
    return true;
  }();
  benchmark::DoNotOptimize(created);
}

int RunToExit(const std::string& program, const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<char*> argv;
  std::string path = program;
  argv.push_back(path.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program copied into a private folder, so its log lands there; removed at exit.
struct PrivateFolder {
  PrivateFolder() { fs::copy_file(KEMLIN_PROGRAM, folder.path() / "kemlin"); }
  kemlin::testkit::TempFolder folder{"kemlin-boot-bench-"};
  kemlin::testkit::ScopedEnv local_app_data{"LOCALAPPDATA", folder.path().string()};
};

fs::path ProgramFolder() {
  static const PrivateFolder folder;
  return folder.folder.path();
}

double StartedMs(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  const std::size_t at = content.find("started ");
  return at == std::string::npos ? -1.0 : std::strtod(content.c_str() + at + 8, nullptr);
}

void BM_ProgramStartToOneTick(benchmark::State& state) {
  const fs::path folder = ProgramFolder();
  double started_total = 0.0;
  for (auto _ : state) {
    const int code = RunToExit((folder / "kemlin").string(), {"--manifest=headless", "--headless", "--ticks=1"}, folder);
    if (code != 0) {
      state.SkipWithError("the program failed");
      break;
    }
    const double started = StartedMs(folder / "kemlin.log");
    if (started < 0.0) {
      state.SkipWithError("the program's log has no started milestone");
      break;
    }
    started_total += started;
  }
  state.counters["started_ms"] = started_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProgramStartToOneTick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineStartTrue(benchmark::State& state) {
  const fs::path folder = ProgramFolder();
  for (auto _ : state) {
    if (RunToExit("/bin/true", {}, folder) != 0) {
      state.SkipWithError("/bin/true failed");
      break;
    }
  }
}
BENCHMARK(BM_BaselineStartTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeadlessTicks(benchmark::State& state) {
  EnsureSilentLogger();
  kemlin::app::Options options;
  options.manifest = "headless";
  options.headless = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::string error;
    std::unique_ptr<kemlin::app::Host> host = kemlin::app::Host::Create(options, &error);
    if (host == nullptr) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.ResumeTiming();
    for (int i = 0; i < kTicks; ++i) host->Step(kemlin::app::kTickSeconds);
    state.PauseTiming();
    host.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTicks);
}
BENCHMARK(BM_HeadlessTicks)->Unit(benchmark::kMillisecond);

void BM_BaselineBareProgress(benchmark::State& state) {
  kecs::world world;
  world.import<kemlin::ecs::Phases>();
  for (auto _ : state) {
    for (int i = 0; i < kTicks; ++i) world.progress(static_cast<float>(kemlin::app::kTickSeconds));
  }
  state.SetItemsProcessed(state.iterations() * kTicks);
}
BENCHMARK(BM_BaselineBareProgress)->Unit(benchmark::kMillisecond);

}  // namespace


