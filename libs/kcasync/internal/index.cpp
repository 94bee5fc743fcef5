#include "libs/kcasync/api/kcasync.h"

#include <cstring>
#include <limits>

namespace kemlin::kcasync {
namespace {

constexpr std::uint64_t kIndexType = 0x96824d9c7b129ff9ULL;
constexpr std::uint64_t kTableType = 0xe75b9e112f17417dULL;
constexpr std::uint64_t kTailMarker = 0x4b4f050e5549ecd1ULL;
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kTableHeaderSize = 16;
constexpr std::size_t kItemSize = 40;
constexpr std::size_t kTailSize = 40;

std::uint64_t le64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

Error refuse(const std::string& why) { return Error{"casync index: " + why}; }

}  // namespace

std::variant<Index, Error> parseIndex(std::string_view bytes) {
  if (bytes.size() < kHeaderSize + kTableHeaderSize + kTailSize) return refuse("too short");
  if (le64(bytes, 0) != kHeaderSize) return refuse("header size is not 48");
  if (le64(bytes, 8) != kIndexType) return refuse("not an index");
  Index index;
  index.featureFlags = le64(bytes, 16);
  index.digest = (index.featureFlags & kFlagSha512_256) != 0 ? Digest::sha512_256 : Digest::sha256;
  index.chunkSizeMin = le64(bytes, 24);
  index.chunkSizeAvg = le64(bytes, 32);
  index.chunkSizeMax = le64(bytes, 40);
  if (index.chunkSizeMin == 0 || index.chunkSizeMin > index.chunkSizeAvg ||
      index.chunkSizeAvg > index.chunkSizeMax) {
    return refuse("chunk sizes out of order");
  }
  if (le64(bytes, kHeaderSize) != std::numeric_limits<std::uint64_t>::max() ||
      le64(bytes, kHeaderSize + 8) != kTableType) {
    return refuse("no chunk table");
  }
  const std::size_t body = bytes.size() - kHeaderSize - kTableHeaderSize - kTailSize;
  if (body % kItemSize != 0) return refuse("chunk table size is not a whole number of entries");
  const std::size_t count = body / kItemSize;
  const std::size_t tail = bytes.size() - kTailSize;
  if (le64(bytes, tail) != 0 || le64(bytes, tail + 8) != 0 || le64(bytes, tail + 16) != kHeaderSize ||
      le64(bytes, tail + 24) != bytes.size() - kHeaderSize || le64(bytes, tail + 32) != kTailMarker) {
    return refuse("chunk table tail does not match the file");
  }
  index.chunks.reserve(count);
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + kTableHeaderSize + i * kItemSize;
    const std::uint64_t end = le64(bytes, at);
    if (end <= start) return refuse("chunk " + std::to_string(i) + " ends before it starts");
    if (end - start > index.chunkSizeMax) {
      return refuse("chunk " + std::to_string(i) + " is larger than the maximum chunk size");
    }
    Chunk chunk;
    chunk.offset = start;
    chunk.size = end - start;
    std::memcpy(chunk.id.data(), bytes.data() + at + 8, chunk.id.size());
    index.chunks.push_back(chunk);
    start = end;
  }
  return index;
}

}  // namespace kemlin::kcasync
