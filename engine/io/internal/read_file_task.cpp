#include "engine/io/api/read_file_task.h"

#include "engine/io/api/reader.h"
#include "engine/jobs/api/wait.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace kemlin::io {

namespace {

struct ReadState {
  Completion completion;
  std::coroutine_handle<> handle;
  jobs::Scheduler* scheduler = nullptr;
  jobs::detail::LandingSignal* signal = nullptr;
};

void OnRead(std::uint64_t user, Completion completion) {
  auto* state = reinterpret_cast<ReadState*>(user);
  state->completion = completion;
  if (state->scheduler) {
    jobs::detail::Enqueue(*state->scheduler, state->handle);
  } else {
    state->signal->Set();
  }
}

struct SubmitAndSuspend {
  Reader& reader;
  Request request;
  ReadState& state;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    state.handle = handle;
    // The completion may resume this coroutine on a worker at once: nothing of this
    // frame is touched after the submit.
    reader.Submit({&request, 1});
  }
  void await_resume() const noexcept {}
};

}  // namespace

jobs::Task<std::optional<std::vector<std::byte>>> ReadFileTask(Reader& reader, std::string path,
                                                               jobs::Scheduler* scheduler) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > 0xFFFF'FFFFu) co_return std::nullopt;
  if (size == 0) co_return std::vector<std::byte>{};

  std::vector<std::byte> buffer(static_cast<std::size_t>(size));
  const FileId file = reader.Open(path);
  if (file == 0) co_return std::nullopt;

  ReadState state;
  state.scheduler = scheduler;
  Request request;
  request.file = file;
  request.offset = 0;
  request.size = static_cast<std::uint32_t>(size);
  request.dst = buffer.data();
  request.callback = &OnRead;
  request.user = reinterpret_cast<std::uint64_t>(&state);
  if (scheduler) {
    co_await SubmitAndSuspend{reader, request, state};
  } else {
    state.signal = jobs::detail::LandingSignal::Create();
    reader.Submit({&request, 1});
    jobs::NoteFrameWait("jobs::SyncWait");
    state.signal->Wait();
    state.signal->Release();
  }
  reader.Close(file);
  if (!state.completion.ok) co_return std::nullopt;
  co_return std::move(buffer);
}

}  // namespace kemlin::io
