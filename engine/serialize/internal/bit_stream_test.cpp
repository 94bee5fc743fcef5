#include "engine/serialize/api/bit_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace kemlin::serialize {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BitStreamTest, BitsFillEachByteFromTheLowEnd) {
  BitWriter writer;
  WriteBits(writer, 0b101, 3);
  WriteBits(writer, 0b110011, 6);
  EXPECT_EQ(writer.bytes, (Bytes{0x9D, 0x01}));
  EXPECT_EQ(writer.bits, 9u);

  BitReader reader(writer.bytes);
  EXPECT_EQ(ReadBits(reader, 3), 0b101u);
  EXPECT_EQ(ReadBits(reader, 6), 0b110011u);
  EXPECT_TRUE(reader.ok);
  EXPECT_EQ(ReadBits(reader, 0), 0u);
  EXPECT_TRUE(reader.ok) << "reading nothing never fails";
  // Seven padding bits remain in the last byte; the eighth read runs out.
  EXPECT_EQ(ReadBits(reader, 7), 0u);
  EXPECT_TRUE(reader.ok);
  EXPECT_EQ(ReadBits(reader, 1), 0u);
  EXPECT_FALSE(reader.ok);
}

TEST(BitStreamTest, VarintBytes) {
  struct Case {
    std::uint64_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {~std::uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    BitWriter writer;
    WriteVarint(writer, c.value);
    EXPECT_EQ(writer.bytes, c.bytes) << c.value;
    BitReader reader(c.bytes);
    EXPECT_EQ(ReadVarint(reader), c.value);
    EXPECT_TRUE(reader.ok);
    EXPECT_EQ(reader.pos, 8 * c.bytes.size());
  }
}

TEST(BitStreamTest, VarintAfterThreeBitsShiftsEveryGroup) {
  BitWriter writer;
  WriteBits(writer, 0b011, 3);
  WriteVarint(writer, 300);
  // 0xAC and 0x02 moved up three bits, with 0b011 below them.
  EXPECT_EQ(writer.bytes, (Bytes{0x63, 0x15, 0x00}));
  EXPECT_EQ(writer.bits, 19u);
  BitReader reader(writer.bytes);
  EXPECT_EQ(ReadBits(reader, 3), 0b011u);
  EXPECT_EQ(ReadVarint(reader), 300u);
  EXPECT_TRUE(reader.ok);
}

TEST(BitStreamTest, MalformedVarintsClearOk) {
  const Bytes cases[] = {
      {},                                                            // nothing to read
      {0x80},                                                        // cut off after one group
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81},  // tenth group goes on
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
  };
  for (const Bytes& bytes : cases) {
    BitReader reader(bytes);
    ReadVarint(reader);
    EXPECT_FALSE(reader.ok) << bytes.size() << " bytes";
  }
}

TEST(BitStreamTest, ShortAlignedReadBytesZeroFillsAndConsumesNothing) {
  const Bytes data{1, 2, 3};
  BitReader reader(data);
  std::array<std::uint8_t, 4> out{9, 9, 9, 9};
  ReadBytes(reader, out.data(), out.size());
  EXPECT_FALSE(reader.ok);
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(reader.pos, 0u);
}

TEST(BitStreamTest, UnalignedShortReadBytesGivesZeroForMissingBytes) {
  const Bytes data{0xFF, 0xFF};
  BitReader reader(data);
  ReadBits(reader, 4);
  std::array<std::uint8_t, 2> out{9, 9};
  ReadBytes(reader, out.data(), out.size());
  EXPECT_FALSE(reader.ok);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x00);
}

// Random mixes of every write, at random bit offsets, read back identically.
TEST(BitStreamTest, MixedWritesRoundTrip) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 200; ++round) {
    struct Op {
      int kind;
      std::uint64_t value;
      unsigned n;
      Bytes bytes;
    };
    std::vector<Op> ops;
    BitWriter writer;
    const int count = 1 + static_cast<int>(random() % 20);
    for (int i = 0; i < count; ++i) {
      Op op{static_cast<int>(random() % 3), random() >> (random() % 64), 0, {}};
      if (op.kind == 0) {
        op.n = static_cast<unsigned>(random() % 65);
        if (op.n < 64) op.value &= (std::uint64_t{1} << op.n) - 1;
        WriteBits(writer, op.value, op.n);
      } else if (op.kind == 1) {
        op.bytes.resize(random() % 9);
        for (auto& b : op.bytes) b = static_cast<std::uint8_t>(random());
        WriteBytes(writer, op.bytes.data(), op.bytes.size());
      } else {
        WriteVarint(writer, op.value);
      }
      ops.push_back(op);
      ASSERT_EQ(writer.bytes.size(), (writer.bits + 7) / 8);
      if (writer.bits % 8 != 0) {
        EXPECT_EQ(writer.bytes.back() >> (writer.bits % 8), 0) << "padding bits stay zero";
      }
    }
    BitReader reader(writer.bytes);
    for (const Op& op : ops) {
      if (op.kind == 0) {
        EXPECT_EQ(ReadBits(reader, op.n), op.value);
      } else if (op.kind == 1) {
        Bytes back(op.bytes.size());
        ReadBytes(reader, back.data(), back.size());
        EXPECT_EQ(back, op.bytes);
      } else {
        EXPECT_EQ(ReadVarint(reader), op.value);
      }
    }
    EXPECT_TRUE(reader.ok);
    EXPECT_EQ(reader.pos, writer.bits);
  }
}

}  // namespace
}  // namespace kemlin::serialize
