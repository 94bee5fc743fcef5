#include "engine/remote_config/api/source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace kemlin::remote_config {

struct Source::State {
  std::string name;
  std::chrono::seconds interval{1};
  std::string cache_path;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;                   // under mutex
  std::atomic<bool> has_pending{false};
  std::string pending;                 // under mutex
  std::string last;                    // polling thread only
  std::thread thread;
};

namespace {

constexpr std::chrono::seconds kLongestWait{30};

bool IsWebAddress(const std::string& name) {
  return name.rfind("https://", 0) == 0 || name.rfind("http://", 0) == 0;
}

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

// The cache is read by the next start: write a sibling and move it over.
void WriteCache(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      out.close();
      std::remove(temporary.c_str());
      return;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) std::remove(temporary.c_str());
}

void Poll(Source::State& state) {
  // Web addresses belong to the live-configuration client; a file source reads files.
  if (IsWebAddress(state.name)) return;
  std::optional<std::string> content = ReadWhole(state.name);
  if (!content || *content == state.last) return;
  state.last = *content;
  if (!state.cache_path.empty()) WriteCache(state.cache_path, *content);
  std::lock_guard lock(state.mutex);
  state.pending = std::move(*content);
  state.has_pending.store(true, std::memory_order_release);
}

void Run(std::shared_ptr<Source::State> state) {
  for (;;) {
    Poll(*state);
    const auto due = std::chrono::steady_clock::now() + state->interval;
    std::unique_lock lock(state->mutex);
    while (!state->stop) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= due) break;
      const auto slice = std::min<std::chrono::steady_clock::duration>(due - now, kLongestWait);
      state->wake.wait_for(lock, slice);
    }
    if (state->stop) return;
  }
}

}  // namespace

Source::Source(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Source> Source::Start(const std::string& name, std::int32_t poll_seconds,
                                      const std::string& cache_path, const std::string&) {
  auto state = std::make_shared<State>();
  state->name = name;
  state->interval = std::chrono::seconds(std::max<std::int32_t>(poll_seconds, 1));
  state->cache_path = cache_path;
  if (!cache_path.empty()) {
    if (std::optional<std::string> cached = ReadWhole(cache_path); cached && !cached->empty()) {
      state->pending = std::move(*cached);
      state->has_pending.store(true, std::memory_order_release);
    }
  }
  state->thread = std::thread(Run, state);
  return std::unique_ptr<Source>(new Source(std::move(state)));
}

std::optional<std::string> Source::Take() {
  if (!state_ || !state_->has_pending.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  state_->has_pending.store(false, std::memory_order_relaxed);
  return std::move(state_->pending);
}

void Source::Release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  // Joined rather than left running: a file read ends quickly, and nothing outlives its owner.
  if (state_->thread.joinable()) state_->thread.join();
  state_.reset();
}

Source::~Source() { Release(); }

}  // namespace kemlin::remote_config
