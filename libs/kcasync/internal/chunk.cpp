#include <openssl/evp.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "libs/kcasync/api/kcasync.h"

namespace kemlin::kcasync {

std::string idHex(const ChunkId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(id.size() * 2);
  for (const std::uint8_t byte : id) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

std::string chunkPath(const ChunkId& id) {
  const std::string hex = idHex(id);
  return hex.substr(0, 4) + "/" + hex + ".cacnk";
}

ChunkId chunkIdOf(std::string_view data, Digest digest) {
  ChunkId id{};
  unsigned int length = 0;
  const EVP_MD* md = digest == Digest::sha512_256 ? EVP_sha512_256() : EVP_sha256();
  if (EVP_Digest(data.data(), data.size(), id.data(), &length, md, nullptr) != 1 || length != id.size()) {
    throw std::runtime_error("casync: digest failed");
  }
  return id;
}

std::variant<std::string, Error> decodeChunk(std::string_view stored, const Chunk& chunk, Digest digest) {
  const std::string name = "casync chunk " + idHex(chunk.id) + ": ";
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return Error{name + "out of memory"};
  // The output never grows past the entry's size plus one byte, which is enough to see an
  // overlong chunk; the buffer grows with what actually decodes, not with what the index claims.
  std::string out;
  const std::uint64_t limit = chunk.size + 1;
  ZSTD_inBuffer input{stored.data(), stored.size(), 0};
  std::size_t result = 1;
  while (true) {
    if (out.size() >= limit) break;
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(limit - out.size(), 1U << 17));
    const std::size_t before = out.size();
    const std::size_t consumed = input.pos;
    out.resize(before + step);
    ZSTD_outBuffer output{out.data() + before, step, 0};
    result = ZSTD_decompressStream(context.get(), &output, &input);
    out.resize(before + output.pos);
    if (ZSTD_isError(result)) return Error{name + "not a zstd frame: " + ZSTD_getErrorName(result)};
    if (result == 0 && input.pos == input.size) break;
    if (output.pos == 0 && input.pos == consumed) break;  // truncated: nothing more will come
  }
  if (out.size() != chunk.size) {
    return Error{name + "decodes to " + (out.size() > chunk.size ? std::string("more than") : std::to_string(out.size())) +
                 " bytes, the index says " + std::to_string(chunk.size)};
  }
  if (result != 0 || input.pos != input.size) return Error{name + "truncated or trailing data"};
  if (chunkIdOf(out, digest) != chunk.id) return Error{name + "content does not match its id"};
  return out;
}

std::string encodeChunk(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error("casync: compression failed");
  out.resize(size);
  return out;
}

}  // namespace kemlin::kcasync
