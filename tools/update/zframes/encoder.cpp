#include <zstd.h>

#include <atomic>
#include <limits>
#include <thread>

#include "tools/update/zframes/zframes.h"

namespace kemlin::update::zframes {

struct Encoder::Context {
  ZSTD_CCtx* zstd = ZSTD_createCCtx();
  ~Context() { ZSTD_freeCCtx(zstd); }
};

Encoder::Encoder(int workers) : workers_(workers) {
  free_.reserve(static_cast<std::size_t>(workers));
}

Encoder::~Encoder() {
  Close();
}

Encoder::Context* Encoder::take() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      Context* context = free_.back();
      free_.pop_back();
      return context;
    }
  }
  return new Context;
}

void Encoder::give(Context* context) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && free_.size() < static_cast<std::size_t>(workers_)) {
      free_.push_back(context);
      return;
    }
  }
  delete context;
}

std::variant<std::string, Error> Encoder::Encode(int level, std::string_view src) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return makeError("zframes: encoder closed");
  }
  if (src.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return makeError("zframes: frame too large");
  }
  std::unique_ptr<Context> context(take());
  if (context->zstd == nullptr) return makeError("zframes: encoder out of memory");
  // A reset context compresses as a fresh one does: the frame depends only on the parameters.
  ZSTD_CCtx_reset(context->zstd, ZSTD_reset_session_and_parameters);
  std::size_t status = ZSTD_CCtx_setParameter(context->zstd, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(status)) status = ZSTD_CCtx_setParameter(context->zstd, ZSTD_c_checksumFlag, 1);
  std::string frame(ZSTD_compressBound(src.size()), '\0');
  if (!ZSTD_isError(status))
    status = ZSTD_compress2(context->zstd, frame.data(), frame.size(), src.data(), src.size());
  if (ZSTD_isError(status) || status == 0) return makeError("zframes: encode failed (0)");
  frame.resize(status);
  give(context.release());
  return frame;
}

std::variant<std::vector<std::string>, Error> Encoder::EncodeAll(
    int level, const std::vector<std::string_view>& srcs) {
  std::vector<std::string> frames(srcs.size());
  if (srcs.empty()) return frames;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  Error firstError;
  const auto work = [&] {
    // Indexes go out one at a time, so tasks that finish early take more frames.
    for (std::size_t i = next++; i < srcs.size() && !failed; i = next++) {
      auto frame = Encode(level, srcs[i]);
      if (auto* error = std::get_if<Error>(&frame)) {
        std::lock_guard lock(errorMutex);
        if (!failed.exchange(true)) firstError = std::move(*error);
        return;
      }
      frames[i] = std::get<std::string>(std::move(frame));
    }
  };
  const std::size_t tasks = std::min(srcs.size(), static_cast<std::size_t>(workers_));
  std::vector<std::thread> threads;
  threads.reserve(tasks);
  for (std::size_t t = 1; t < tasks; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  if (failed) return firstError;
  return frames;
}

Status Encoder::Close() {
  std::vector<Context*> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(free_);
  }
  for (Context* context : idle) delete context;
  return std::nullopt;
}

std::variant<std::shared_ptr<Encoder>, Error> NewEncoder(int workers) {
  if (workers <= 0) workers = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  return std::make_shared<Encoder>(workers);
}

}  // namespace kemlin::update::zframes
