#pragma once
// "kbsdiff1" patches on whole buffers, and the whole-buffer zstd decoding the patch formats share.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "tools/update/base/error.h"

namespace kemlin::update::bsdiff {

// The largest result, stream and decoded output any patch may produce.
inline constexpr std::size_t kMaxOutput = std::size_t{1} << 30;

// Applies a "kbsdiff1" patch to `old`; the result has exactly the header's new size.
std::variant<std::string, Error> Apply(std::string_view old, std::string_view patch);

// Decodes a whole zstd buffer (all its frames) with a window of at most 128 MiB.
std::variant<std::string, Error> Decompress(std::string_view data);

struct DecodeOptions {
  int windowLog = 30;  // largest window a frame may ask for (2^windowLog bytes)
  std::size_t maxOutput = kMaxOutput;
  std::string_view prefix;       // raw-content history for frames without a dictionary id
  std::size_t expectedSize = 0;  // a size hint for the output buffer (0: none)
};

// Decodes every frame of `data` with one thread; the error is the decoder's own text.
std::variant<std::string, Error> decodeAll(std::string_view data, const DecodeOptions& options);

}  // namespace kemlin::update::bsdiff
