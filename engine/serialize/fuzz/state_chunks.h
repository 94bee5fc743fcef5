#pragma once

// For the fuzz targets of saved state blocks: fuzzer bytes cut into the chunks a block's
// restore takes. Each chunk is a little-endian key of `key_bytes` bytes, a two-byte
// little-endian length and that many bytes (fewer when the input ends first).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/serialize/api/state_store.h"

namespace kemlin::serialize::fuzz {

inline std::vector<StateChunk> SplitIntoChunks(const std::uint8_t* data, std::size_t size, std::size_t key_bytes) {
  std::vector<StateChunk> chunks;
  std::size_t at = 0;
  while (at + key_bytes + 2 <= size) {
    StateChunk chunk;
    for (std::size_t i = 0; i < key_bytes; ++i) chunk.key |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
    const std::size_t length = data[at + key_bytes] | static_cast<std::size_t>(data[at + key_bytes + 1]) << 8;
    at += key_bytes + 2;
    const std::size_t take = length < size - at ? length : size - at;
    chunk.bytes.assign(data + at, data + at + take);
    at += take;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace kemlin::serialize::fuzz
