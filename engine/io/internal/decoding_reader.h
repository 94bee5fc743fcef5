#pragma once

// Wraps a backend reader and decodes zstd-encoded ranges on delivery: an encoded request
// is read into a staging buffer through the backend and decoded into the caller's
// destination on the backend's delivery thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/io/api/reader.h"
#include "engine/io/internal/completion_channels.h"

namespace kemlin::io {

// The largest stored range the decoding reader stages. Sizes usually come from asset
// headers, which are outside input; a larger range fails instead of allocating.
inline constexpr std::uint32_t kMaxStagedBytes = 256u << 20;

class alignas(64) DecodingReader final : public Reader {
 public:
  explicit DecodingReader(std::unique_ptr<Reader> backend);
  ~DecodingReader() override;

  FileId Open(std::string_view path) override;
  void Close(FileId file) override;
  void Submit(std::span<const Request> requests) override;
  std::uint64_t Poll(std::vector<Completion>& out, std::uint8_t channel) override;
  void WaitAll() override;
  std::uint64_t Pending() const override;
  std::string_view Name() const override;

 private:
  struct DecodeContext;
  static void DecodeDone(std::uint64_t user, Completion completion);
  void Deliver(const Request& request, bool ok);

  std::unique_ptr<Reader> backend_;
  CompletionChannels channels_;
  std::atomic<std::int64_t> undelivered_{0};
};

// Null when the backend is null.
std::unique_ptr<Reader> MakeDecodingReader(std::unique_ptr<Reader> backend);

}  // namespace kemlin::io
