#pragma once

// The byte form of one tile: a version byte (1 = a live tile handed to the saver, 0 = a
// stored tile) and one block per channel of its 1024 values (cell order y * 32 + x). Each
// block takes the shortest of four modes:
//   0  mode, int32 v                                  5 bytes      every value is v
//   1  mode, int32 base, 1024 x uint16 d              2053 bytes   base + d[i]
//   2  mode, 1024 x int32                             4097 bytes   the values
//   3  mode, int32 background, uint16 n,              7 + 6n       background except n
//      n x uint16 place (increasing, < 1024),                      listed cells, none equal
//      n x int32 value                                             to it, 1 <= n <= 1023
// All little-endian. Saved blobs are outside input: every read is bounded and a broken
// block is refused.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/procgen/api/point_set.h"

namespace kemlin::tiles {

inline constexpr int kTileSide = 32;
inline constexpr int kTileCells = kTileSide * kTileSide;
inline constexpr std::uint8_t kStoredVersion = 0;
inline constexpr std::uint8_t kLiveVersion = 1;

using ByteReader = procgen::ByteReader;

// Appends one block of 1024 values in the shortest mode.
void EncodeBlock(std::span<const std::int32_t> values, std::vector<std::uint8_t>& out);
// The version byte and one block per channel; `values` holds channels * 1024 values.
std::vector<std::uint8_t> EncodeTile(std::span<const std::int32_t> values, std::uint8_t version);
// The same into `out`, which is cleared first (keeps its capacity).
void EncodeTile(std::span<const std::int32_t> values, std::uint8_t version, std::vector<std::uint8_t>& out);

// Reads one block. With 1024 outputs it fills them; with none it only steps over the
// block. False, with the outputs all zero, when the block is broken: the bytes end inside
// it, its mode is not 0..3, or in mode 3 n is 0 or above 1023, a place is not below 1024 or
// not above the one before, or a value equals the background.
bool DecodeBlock(ByteReader& reader, std::span<std::int32_t> out);

// Decodes a whole blob of `channels` blocks into channels * 1024 values: false when it is
// empty, its version is above 1, a block is broken or bytes are left after the last one.
bool DecodeTile(std::span<const std::uint8_t> blob, std::size_t channels, std::span<std::int32_t> out,
                std::uint8_t* version = nullptr);

// One cell of one channel straight from a blob, without decoding the block; 0 when the
// blob is broken before or in that block.
std::int32_t ReadEncodedCell(std::span<const std::uint8_t> blob, std::size_t channel, int cell);
// The mode byte of a channel's block; 0 when the blob ends before it or breaks earlier.
std::uint8_t PeekBlockMode(std::span<const std::uint8_t> blob, std::size_t channel);

}  // namespace kemlin::tiles
