// Fuzzes virtual texture page files: the header, the page index after it, and the
// location of every page the header counts.

#include "engine/assets/api/vt_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace kemlin::assets;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes = std::as_bytes(std::span(data, size));
  const ReadResult<VtHeader> header = ReadVtHeader(bytes);
  // A file read into memory at any offset reads the same.
  std::vector<std::byte> shifted(size + 1);
  if (size != 0) std::memcpy(shifted.data() + 1, data, size);
  Require(ReadVtHeader(std::span<const std::byte>(shifted).subspan(1)).ok() == header.ok());
  if (!header.ok()) return 0;
  const VtHeader& h = header.value;
  const std::span<const std::byte> rest = bytes.subspan(std::min(size, kVtHeaderSize));
  const ReadResult<std::vector<std::uint32_t>> index = ReadVtIndex(h, rest);
  if (index.ok() && h.indexed) Require(index.value.size() == std::uint64_t{h.page_count} + 1);
  // Every page lands inside its level's grid; a header may count millions, so sample them.
  const std::uint32_t step = h.page_count / 4096 + 1;
  for (std::uint32_t page = 0; page < h.page_count; page += step) {
    const VtPage at = LocateVtPage(h, page);
    Require(at.level < h.level_count && at.level < kVtMaxLevels);
    Require(at.column < h.columns[at.level] && at.row < h.rows[at.level]);
  }
  return 0;
}
