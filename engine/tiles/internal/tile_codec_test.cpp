#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "engine/tiles/api/tile_codec.h"

namespace kemlin::tiles {
namespace {

using Block = std::vector<std::int32_t>;

Block Filled(std::int32_t value) { return Block(kTileCells, value); }

std::vector<std::uint8_t> Encode(const Block& values) {
  std::vector<std::uint8_t> out;
  EncodeBlock(values, out);
  return out;
}

Block Decode(const std::vector<std::uint8_t>& bytes, bool& ok, std::uint64_t& used) {
  Block out(kTileCells, 99);
  ByteReader reader{bytes.data(), bytes.size(), 0, true};
  ok = DecodeBlock(reader, out);
  used = reader.position;
  return out;
}

TEST(TileCodec, ModeChoiceAndSizes) {
  struct Case {
    const char* name;
    Block values;
    std::uint8_t mode;
    std::size_t size;
  };
  std::vector<Case> cases;
  cases.push_back({"all zeros", Filled(0), 0, 5});
  cases.push_back({"all the most negative", Filled(std::numeric_limits<std::int32_t>::min()), 0, 5});
  {
    Block b = Filled(0);
    for (int i = 0; i < 10; ++i) b[static_cast<std::size_t>(i * 97)] = 7;
    cases.push_back({"zeros with ten sevens", b, 3, 67});
  }
  {
    Block b = Filled(5);
    for (int i = 0; i < 340; ++i) b[static_cast<std::size_t>(i * 3)] = 1000 + i;
    cases.push_back({"340 differing in a narrow range", b, 3, 2047});
  }
  {
    Block b = Filled(5);
    for (int i = 0; i < 341; ++i) b[static_cast<std::size_t>(i * 3)] = 1000 + i;
    cases.push_back({"341 differing in a narrow range", b, 1, 2053});
  }
  {
    Block b(kTileCells);
    for (int i = 0; i < kTileCells; ++i) b[static_cast<std::size_t>(i)] = (i * 64) % 65536;
    b[1] = 65535;
    cases.push_back({"0 .. 65535 everywhere", b, 1, 2053});
    b[1] = 65536;
    cases.push_back({"0 .. 65536 everywhere", b, 2, 4097});
  }
  {
    // The first value and the smallest tie at 512 differing cells: the first value wins.
    Block b(kTileCells);
    for (int i = 0; i < kTileCells; ++i) b[static_cast<std::size_t>(i)] = i % 2 == 0 ? 100000 : -5;
    cases.push_back({"512 of 100000 and 512 of -5", b, 3, 3079});
  }
  {
    // Zero as background: 681 differing cells still fit mode 3 beside mode 2 (4093 bytes).
    Block b = Filled(0);
    for (int i = 0; i < 681; ++i) b[static_cast<std::size_t>(i + 1)] = i % 2 == 0 ? 1 << 30 : -(1 << 30);
    cases.push_back({"wide range, zero background", b, 3, 7 + 6 * 681});
  }
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = Encode(c.values);
    ASSERT_EQ(bytes.size(), c.size) << c.name;
    EXPECT_EQ(bytes[0], c.mode) << c.name;
    bool ok = false;
    std::uint64_t used = 0;
    EXPECT_EQ(Decode(bytes, ok, used), c.values) << c.name;
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(used, bytes.size()) << c.name;
    // Stepping over the block reads the same bytes.
    ByteReader skip{bytes.data(), bytes.size(), 0, true};
    EXPECT_TRUE(DecodeBlock(skip, {})) << c.name;
    EXPECT_EQ(skip.position, bytes.size()) << c.name;
  }
  // The background of 512 / 512 is the first value, 100000.
  const std::vector<std::uint8_t> tie = Encode(cases[7].values);
  std::int32_t background = 0;
  std::memcpy(&background, tie.data() + 1, 4);
  EXPECT_EQ(background, 100000);
}

TEST(TileCodec, MalformedBlocksAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const auto sparse = [](std::int32_t background, std::vector<std::uint16_t> places, std::vector<std::int32_t> values) {
    std::vector<std::uint8_t> b{3};
    b.resize(7);
    std::memcpy(b.data() + 1, &background, 4);
    const auto n = static_cast<std::uint16_t>(places.size());
    std::memcpy(b.data() + 5, &n, 2);
    for (const std::uint16_t p : places) b.insert(b.end(), {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8)});
    for (const std::int32_t v : values) {
      std::uint8_t w[4];
      std::memcpy(w, &v, 4);
      b.insert(b.end(), w, w + 4);
    }
    return b;
  };
  std::vector<Case> cases = {
      {"nothing", {}},
      {"mode 4", {4, 0, 0, 0, 0}},
      {"mode 0 cut short", {0, 1, 2}},
      {"mode 1 cut short", std::vector<std::uint8_t>(5 + 2047, 0)},
      {"mode 2 cut short", std::vector<std::uint8_t>(4096, 0)},
      {"mode 3 without places", sparse(0, {}, {})},
      {"mode 3 places not increasing", sparse(0, {5, 5}, {1, 2})},
      {"mode 3 places decreasing", sparse(0, {6, 5}, {1, 2})},
      {"mode 3 place 1024", sparse(0, {3, 1024}, {1, 2})},
      {"mode 3 value equal to the background", sparse(9, {3, 4}, {1, 9})},
  };
  cases[3].bytes[0] = 1;
  cases[4].bytes[0] = 2;
  {
    std::vector<std::uint8_t> b = sparse(0, {1, 2}, {1, 2});
    b.pop_back();
    cases.push_back({"mode 3 cut short", b});
  }
  {
    std::vector<std::uint8_t> b = sparse(0, {1}, {1});
    const std::uint16_t n = 1024;
    std::memcpy(b.data() + 5, &n, 2);
    b.resize(7 + 6 * 1024, 0);
    cases.push_back({"mode 3 with 1024 places", b});
  }
  for (const Case& c : cases) {
    bool ok = true;
    std::uint64_t used = 0;
    EXPECT_EQ(Decode(c.bytes, ok, used), Filled(0)) << c.name;
    EXPECT_FALSE(ok) << c.name;
    ByteReader skip{c.bytes.data(), c.bytes.size(), 0, true};
    EXPECT_FALSE(DecodeBlock(skip, {})) << c.name;
  }
}

TEST(TileCodec, TilesAndDirectReads) {
  // Three channels in three modes; the version byte leads.
  Block values;
  Block constant = Filled(-3);
  Block sparse = Filled(0);
  sparse[40] = 11;
  sparse[1023] = -7;
  Block raw(kTileCells);
  for (int i = 0; i < kTileCells; ++i) raw[static_cast<std::size_t>(i)] = i * 100003 - 50000000;
  Block narrow(kTileCells);
  for (int i = 0; i < kTileCells; ++i) narrow[static_cast<std::size_t>(i)] = -20 + (i * 37) % 1000;
  for (const Block* b : {&constant, &sparse, &raw, &narrow}) values.insert(values.end(), b->begin(), b->end());
  const std::vector<std::uint8_t> blob = EncodeTile(values, kLiveVersion);
  ASSERT_EQ(blob.size(), 1u + 5 + 19 + 4097 + 2053);
  EXPECT_EQ(blob[0], kLiveVersion);

  Block back(values.size());
  std::uint8_t version = 9;
  ASSERT_TRUE(DecodeTile(blob, 4, back, &version));
  EXPECT_EQ(back, values);
  EXPECT_EQ(version, kLiveVersion);

  for (int cell : {0, 40, 41, 511, 1023}) {
    for (std::size_t channel = 0; channel < 4; ++channel) {
      EXPECT_EQ(ReadEncodedCell(blob, channel, cell), values[channel * kTileCells + static_cast<std::size_t>(cell)])
          << channel << " " << cell;
    }
  }
  EXPECT_EQ(PeekBlockMode(blob, 0), 0);
  EXPECT_EQ(PeekBlockMode(blob, 1), 3);
  EXPECT_EQ(PeekBlockMode(blob, 2), 2);
  EXPECT_EQ(PeekBlockMode(blob, 3), 1);
  EXPECT_EQ(PeekBlockMode(blob, 4), 0) << "past the last block";

  // Whole blobs: version above 1, a byte left over, or one channel too few are refused.
  std::vector<std::uint8_t> version_two = blob;
  version_two[0] = 2;
  EXPECT_FALSE(DecodeTile(version_two, 4, back));
  std::vector<std::uint8_t> longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(DecodeTile(longer, 4, back));
  Block five(5 * kTileCells);
  EXPECT_FALSE(DecodeTile(blob, 5, five));
  EXPECT_FALSE(DecodeTile({}, 0, {}));
  EXPECT_TRUE(DecodeTile(EncodeTile({}, kStoredVersion), 0, {})) << "no channels: the version byte alone";
}

}  // namespace
}  // namespace kemlin::tiles
