#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "tools/update/bsdiff/bsdiff.h"

namespace kemlin::update::bsdiff {

namespace {

struct FreeDCtx {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

Error zstdError(std::size_t code) {
  return makeError(ZSTD_getErrorName(code));
}

// The sum of the frames' declared sizes when every frame declares one and the sum is believable:
// a header alone must not make us reserve a gigabyte.
std::size_t trustedSize(std::string_view data, std::size_t maxOutput) {
  const unsigned long long declared = ZSTD_findDecompressedSize(data.data(), data.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN) return 0;
  if (declared > maxOutput || declared > data.size() * 256ULL + (16ULL << 20)) return 0;
  return static_cast<std::size_t>(declared);
}

}  // namespace

std::variant<std::string, Error> decodeAll(std::string_view data, const DecodeOptions& options) {
  if (data.empty()) return std::string();
  std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
  if (!context) return makeError("zstd: cannot create a decoder");
  std::size_t status =
      ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, options.windowLog);
  if (ZSTD_isError(status)) return zstdError(status);
  if (!options.prefix.empty()) {
    // Loaded by reference and kept for every frame, unlike a prefix, which serves one frame.
    status = ZSTD_DCtx_loadDictionary_advanced(context.get(), options.prefix.data(),
                                               options.prefix.size(), ZSTD_dlm_byRef,
                                               ZSTD_dct_rawContent);
    if (ZSTD_isError(status)) return zstdError(status);
  }
  std::string out;
  std::size_t exact = trustedSize(data, options.maxOutput);
  if (exact == 0 && options.expectedSize > 0 && options.expectedSize <= options.maxOutput) {
    exact = options.expectedSize;
  }
  // One byte more than expected lets a longer output show without a second buffer.
  out.resize(exact > 0 ? exact + 1
                       : std::min<std::size_t>(options.maxOutput + 1,
                                               std::max<std::size_t>(data.size() * 4, 1 << 16)));
  // When the frames declare their sizes the buffer never moves, so the decoder writes straight
  // into it instead of through its window buffer.
  const bool stable = exact > 0 && exact == trustedSize(data, options.maxOutput);
  if (stable) {
    status = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1);
    if (ZSTD_isError(status)) return zstdError(status);
  }
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer target{out.data(), out.size(), 0};
  std::size_t pending = 0;
  while (true) {
    pending = ZSTD_decompressStream(context.get(), &target, &in);
    if (ZSTD_isError(pending)) return zstdError(pending);
    if (target.pos > options.maxOutput) {
      return makeError("decoded output exceeds " + std::to_string(options.maxOutput) + " bytes");
    }
    if (in.pos == in.size && target.pos < target.size) break;
    if (target.pos == target.size) {
      if (stable) return makeError("decoded output exceeds the frames' declared sizes");
      out.resize(std::min(options.maxOutput + 1, out.size() * 2));
      target.dst = out.data();
      target.size = out.size();
    }
  }
  if (pending != 0) return makeError("unexpected EOF");
  out.resize(target.pos);
  return out;
}

std::variant<std::string, Error> Decompress(std::string_view data) {
  DecodeOptions options;
  options.windowLog = 27;
  return decodeAll(data, options);
}

}  // namespace kemlin::update::bsdiff
