#include "engine/io/internal/decoding_reader.h"

#include <zstd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "engine/log/api/log.h"

namespace kemlin::io {

namespace {

// One decompression context per delivering thread, so concurrent decodes share no state.
class ThreadDecoder {
 public:
  ~ThreadDecoder() { ZSTD_freeDCtx(context_); }
  ZSTD_DCtx* Get() {
    if (context_ == nullptr) context_ = ZSTD_createDCtx();
    return context_;
  }

 private:
  ZSTD_DCtx* context_ = nullptr;
};

thread_local ThreadDecoder thread_decoder;

bool IsRaw(const Request& request) {
  return request.encoding == static_cast<std::uint8_t>(Encoding::Raw);
}

}  // namespace

struct DecodingReader::DecodeContext {
  DecodingReader* reader = nullptr;
  Request request;
  std::unique_ptr<std::byte[]> staging;
};

DecodingReader::DecodingReader(std::unique_ptr<Reader> backend) : backend_(std::move(backend)) {}

DecodingReader::~DecodingReader() {
  backend_->WaitAll();
  backend_.reset();
}

FileId DecodingReader::Open(std::string_view path) { return backend_->Open(path); }

void DecodingReader::Close(FileId file) { backend_->Close(file); }

std::string_view DecodingReader::Name() const { return backend_->Name(); }

void DecodingReader::WaitAll() { backend_->WaitAll(); }

void DecodingReader::Deliver(const Request& request, bool ok) {
  const Completion completion{request.tag, ok};
  if (request.callback != nullptr) {
    request.callback(request.user, completion);
    return;
  }
  // Counted before the backend's own count falls, so Pending never reads 0 meanwhile.
  undelivered_.fetch_add(1);
  channels_.Push(request.channel < kChannelCount ? request.channel : 0, completion);
}

void DecodingReader::DecodeDone(std::uint64_t user, Completion completion) {
  std::unique_ptr<DecodeContext> context(reinterpret_cast<DecodeContext*>(user));
  const Request& request = context->request;
  bool ok = false;
  if (completion.ok) {
    if (ZSTD_DCtx* decoder = thread_decoder.Get()) {
      const std::size_t decoded = ZSTD_decompressDCtx(decoder, request.dst, request.decoded_size,
                                                      context->staging.get(), request.size);
      ok = !ZSTD_isError(decoded) && decoded == request.decoded_size;
    }
  }
  context->staging.reset();
  context->reader->Deliver(request, ok);
}

void DecodingReader::Submit(std::span<const Request> requests) {
  if (std::all_of(requests.begin(), requests.end(), IsRaw)) {
    backend_->Submit(requests);
    return;
  }
  std::vector<Request> staged;
  staged.reserve(requests.size());
  for (const Request& request : requests) {
    if (IsRaw(request)) {
      staged.push_back(request);
      continue;
    }
    // A null destination would have zstd write through a null pointer.
    const bool decodable = request.encoding == static_cast<std::uint8_t>(Encoding::Zstd) &&
                           request.size > 0 && request.decoded_size > 0 &&
                           request.dst != nullptr;
    if (!decodable) {
      Deliver(request, false);
      continue;
    }
    if (request.size > kMaxStagedBytes) {
      KEMLIN_LOG_WARNING("io: refusing a zstd range of {} bytes (at most {})", request.size,
                         kMaxStagedBytes);
      Deliver(request, false);
      continue;
    }
    auto context = std::unique_ptr<DecodeContext>(new (std::nothrow) DecodeContext);
    if (context != nullptr) {
      context->staging.reset(new (std::nothrow) std::byte[request.size]);
    }
    if (context == nullptr || context->staging == nullptr) {
      KEMLIN_LOG_WARNING("io: cannot stage a zstd range of {} bytes", request.size);
      Deliver(request, false);
      continue;
    }
    context->reader = this;
    context->request = request;
    Request read = request;
    read.dst = context->staging.get();
    read.callback = &DecodingReader::DecodeDone;
    read.user = reinterpret_cast<std::uint64_t>(context.release());
    read.encoding = static_cast<std::uint8_t>(Encoding::Raw);
    read.decoded_size = 0;
    staged.push_back(read);
  }
  if (!staged.empty()) backend_->Submit(staged);
}

std::uint64_t DecodingReader::Poll(std::vector<Completion>& out, std::uint8_t channel) {
  std::uint64_t count = backend_->Poll(out, channel);
  if (channel < kChannelCount) {
    const std::uint64_t own = channels_.Drain(channel, out);
    undelivered_.fetch_sub(static_cast<std::int64_t>(own));
    count += own;
  }
  return count;
}

std::uint64_t DecodingReader::Pending() const {
  const std::int64_t own = undelivered_.load();
  return backend_->Pending() + (own > 0 ? static_cast<std::uint64_t>(own) : 0);
}

std::unique_ptr<Reader> MakeDecodingReader(std::unique_ptr<Reader> backend) {
  if (backend == nullptr) return nullptr;
  return std::make_unique<DecodingReader>(std::move(backend));
}

}  // namespace kemlin::io
