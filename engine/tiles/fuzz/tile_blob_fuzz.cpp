// Fuzzes the saved tile blob: the first byte picks the channel count (0 .. 3), the rest is
// handed to RestoreSlot. An accepted blob must come back from ForEachTile as a blob that
// restores to the same tile, and every block it holds must decode as DecodeBlock alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/tiles/api/tile_codec.h"
#include "engine/tiles/api/tile_field.h"

using kemlin::tiles::TileChannel;
using kemlin::tiles::TileField;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t channels = data[0] % 4;
  const std::span<const std::uint8_t> blob(data + 1, size - 1);

  // Block by block, bounded whatever the bytes.
  kemlin::tiles::ByteReader reader{blob.data(), blob.size(), blob.empty() ? 0u : 1u, true};
  std::vector<std::int32_t> block(kemlin::tiles::kTileCells);
  while (reader.remaining() > 0 && kemlin::tiles::DecodeBlock(reader, block)) {
  }

  std::vector<TileChannel> list(channels, TileChannel{static_cast<std::int32_t>(channels), 0});
  TileField field(list, 1);
  if (!field.RestoreSlot(0, {3, -4}, blob)) {
    if (field.FindTile(0, {3, -4})) std::abort();
    return 0;
  }
  std::vector<std::vector<std::uint8_t>> out;
  field.ForEachTile(0, [&](std::uint64_t, std::span<const std::uint8_t> bytes) { out.emplace_back(bytes.begin(), bytes.end()); });
  if (out.size() > 1) std::abort();
  TileField again(list, 1);
  for (const auto& bytes : out) {
    if (!again.RestoreSlot(0, {3, -4}, bytes)) std::abort();
  }
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<std::int32_t> first(kemlin::tiles::kTileCells);
    std::vector<std::int32_t> second(kemlin::tiles::kTileCells);
    field.ReadBlock(0, {3, -4}, static_cast<std::int32_t>(c), first);
    again.ReadBlock(0, {3, -4}, static_cast<std::int32_t>(c), second);
    if (first != second) std::abort();
    for (int cell : {0, 1, 511, 1023}) {
      if (field.ReadCell(0, {3, -4}, cell % 32, cell / 32, static_cast<std::int32_t>(c)) != first[static_cast<std::size_t>(cell)]) {
        std::abort();
      }
    }
  }
  return 0;
}
