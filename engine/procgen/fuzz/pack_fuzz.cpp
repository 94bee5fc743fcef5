// Fuzzes the ".kpack" reader with whole files: a pack either yields nothing or a payload
// that a fresh pack of it yields again; header and index checks never read outside the
// bytes they are given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/procgen/api/pack.h"

using kemlin::procgen::Hash128;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  // The key of the first index entry, when there is one, so real entries are decoded too.
  Hash128 key{0x0123456789abcdefull, 0xfedcba9876543210ull};
  if (size >= 48) {
    std::memcpy(&key.hi, data + 32, 8);
    std::memcpy(&key.lo, data + 40, 8);
  }
  if (const auto header = kemlin::procgen::ReadPackHeader(data, size); header && header->count <= size / 48) {
    kemlin::procgen::ValidateIndex(header->count, size, image.subspan(32, std::min<std::size_t>(size - 32, 48 * header->count)));
  }
  const auto payload = kemlin::procgen::ParsePack(image, key);
  if (payload) {
    kemlin::procgen::PackWriter writer(1);
    if (!writer.Add(key, *payload)) std::abort();
    if (kemlin::procgen::ParsePack(writer.Serialize(), key) != payload) std::abort();
  }
  return 0;
}
