#pragma once

// Reader of casync blob indexes (.caibx) and of chunk stores (<4 hex>/<id>.cacnk, zstd).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kemlin::kcasync {

struct Error {
  std::string message;
};

enum class Digest { sha256, sha512_256 };

using ChunkId = std::array<std::uint8_t, 32>;

struct Chunk {
  std::uint64_t offset = 0;  // where the chunk starts in the blob
  std::uint64_t size = 0;
  ChunkId id{};
};

struct Index {
  std::uint64_t featureFlags = 0;
  Digest digest = Digest::sha256;
  std::uint64_t chunkSizeMin = 0;
  std::uint64_t chunkSizeAvg = 0;
  std::uint64_t chunkSizeMax = 0;
  std::vector<Chunk> chunks;

  std::uint64_t blobSize() const { return chunks.empty() ? 0 : chunks.back().offset + chunks.back().size; }
};

// The feature flag that selects SHA-512/256 chunk ids; without it ids are SHA-256.
inline constexpr std::uint64_t kFlagSha512_256 = 0x2000000000000000ULL;

// Parses an index file's bytes. Anything inconsistent (sizes, magics, offsets out of order, a chunk
// above the maximum chunk size, a tail that does not match) is refused.
std::variant<Index, Error> parseIndex(std::string_view bytes);

// Lowercase hex of an id, and the path of its chunk inside a store: "<first 4 hex>/<hex>.cacnk".
std::string idHex(const ChunkId& id);
std::string chunkPath(const ChunkId& id);

ChunkId chunkIdOf(std::string_view data, Digest digest);

// Decompresses a stored chunk and checks it against its index entry: the decoded size must equal
// the entry's (decoding stops as soon as it would pass it) and the bytes must hash to its id.
std::variant<std::string, Error> decodeChunk(std::string_view stored, const Chunk& chunk, Digest digest);

// Compresses a chunk the way a store keeps it (for writers and tests).
std::string encodeChunk(std::string_view data);

}  // namespace kemlin::kcasync
