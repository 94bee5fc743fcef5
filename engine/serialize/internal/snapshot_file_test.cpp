#include "engine/serialize/api/snapshot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace kemlin::serialize {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kMagic{'K', 'M', 'K', 'M', 'S', 'N', 'A', 'P'};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes U64(std::uint64_t value) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

StateEntry Entry(std::uint64_t hi, std::uint64_t lo, std::uint64_t key, Bytes bytes) {
  StateEntry entry;
  entry.hi = hi;
  entry.lo = lo;
  entry.key = key;
  entry.bytes = std::move(bytes);
  return entry;
}

Snapshot Sample() {
  Snapshot snapshot;
  snapshot.tick = 123456789;
  snapshot.origin = 0xfeedfacecafebeefull;
  snapshot.entries = {
      Entry(0x0123456789abcdefull, 42, 7, {1, 2, 3}),
      Entry(0x8000000000000000ull, 1, 7, {}),  // a tag
      Entry(kChunkMarker, 5, 0x2d06800538d394c2ull, Bytes(300, 0x5A)),
      Entry(kEntityMarker, (std::uint64_t{3} << 32) | 400, 9, {0xFF}),
      Entry(kSingletonMarker, 11, 11, {0, 0, 0, 0}),
  };
  return snapshot;
}

std::filesystem::path ScratchDirectory() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kemlin-snapshot-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(SnapshotFileTest, EmptySnapshotBytes) {
  Snapshot snapshot;
  snapshot.tick = 300;
  snapshot.origin = 5;
  const Bytes image = EncodeSnapshot(snapshot);
  EXPECT_EQ(image, Concat({kMagic, {0x01, 0xAC, 0x02}, U64(5), {0x00}}));
  EXPECT_EQ(image.size(), 20u);

  Snapshot parsed;
  parsed.entries.push_back(Entry(1, 2, 3, {}));
  ASSERT_TRUE(ParseSnapshot(image, parsed));
  EXPECT_EQ(parsed.tick, 300u);
  EXPECT_EQ(parsed.origin, 5u);
  EXPECT_TRUE(parsed.entries.empty());
}

TEST(SnapshotFileTest, EntryBytesAndRoundTrip) {
  Snapshot one;
  one.entries = {Entry(1, 2, 3, {0xAB, 0xCD})};
  EXPECT_EQ(EncodeSnapshot(one), Concat({kMagic, {0x01, 0x00}, U64(0), {0x01}, U64(1), U64(2),
                                         U64(3), {0x02, 0xAB, 0xCD}}));

  Snapshot saved = Sample();
  saved.entries[0].component = 77;  // runtime only
  saved.entries[0].kind = 2;
  Snapshot parsed;
  ASSERT_TRUE(ParseSnapshot(EncodeSnapshot(saved), parsed));
  Snapshot expected = Sample();
  EXPECT_EQ(parsed.tick, expected.tick);
  EXPECT_EQ(parsed.origin, expected.origin);
  EXPECT_EQ(parsed.entries, expected.entries);
}

// Values of every length class, many of them, so entries straddle the encoder's internal
// buffer and large ones pass beside it: each must land whole, at its place, in order.
TEST(SnapshotFileTest, ManyEntriesOfEveryLengthKeepTheirBytes) {
  Snapshot many;
  many.tick = 9;
  std::size_t expected_size = kMagic.size() + 1 + 1 + 8;
  std::mt19937 random(5);
  const std::size_t lengths[] = {0, 1, 24, 25, 127, 128, 4061, 4062, 4096, 5000, 70000};
  for (std::uint64_t i = 0; i < 600; ++i) {
    const std::size_t length = i < std::size(lengths) ? lengths[i] : lengths[random() % std::size(lengths)];
    Bytes bytes(length);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    many.entries.push_back(Entry(i, ~i, i * 3, std::move(bytes)));
    expected_size += 24 + (length < 128 ? 1 : length < 16384 ? 2 : 3) + length;
  }
  expected_size += 2;  // the count, 600, as a varint
  const Bytes image = EncodeSnapshot(many);
  EXPECT_EQ(image.size(), expected_size);
  Snapshot parsed;
  std::string error;
  ASSERT_TRUE(ParseSnapshot(image, parsed, &error)) << error;
  EXPECT_EQ(parsed.tick, 9u);
  EXPECT_EQ(parsed.entries, many.entries);
}

TEST(SnapshotFileTest, HeaderAndCountRules) {
  const Bytes entry = Concat({U64(1), U64(2), U64(3), {0x02, 0xAB, 0xCD}});
  const Bytes header_tail = Concat({{0x00}, U64(0)});  // tick 0, origin 0
  struct Case {
    const char* name;
    Bytes image;
    bool ok;
    std::size_t entries;
  };
  const Case cases[] = {
      {"empty input", {}, false, 0},
      {"seven bytes", Bytes(kMagic.begin(), kMagic.end() - 1), false, 0},
      {"magic alone", kMagic, false, 0},
      {"wrong magic", Concat({{'K', 'M', 'K', 'M', 'S', 'N', 'A', 'Q', 0x01}, header_tail, {0x00}}),
       false, 0},
      {"version 2", Concat({kMagic, {0x02}, header_tail, {0x00}}), false, 0},
      {"version 0", Concat({kMagic, {0x00}, header_tail, {0x00}}), false, 0},
      {"overlong version 1", Concat({kMagic, {0x81, 0x80, 0x00}, header_tail, {0x00}}), true, 0},
      {"no count", Concat({kMagic, {0x01}, header_tail}), false, 0},
      {"origin cut off", Concat({kMagic, {0x01, 0x00}, U64(0)}), false, 0},
      {"eleven-byte count",
       Concat({kMagic, {0x01}, header_tail, Bytes(10, 0x80), {0x00}}), false, 0},
      {"count above entries", Concat({kMagic, {0x01}, header_tail, {0x02}, entry}), false, 0},
      {"huge count", Concat({kMagic, {0x01}, header_tail, Bytes(9, 0xFF), {0x01}, entry}), false,
       0},
      {"count below entries", Concat({kMagic, {0x01}, header_tail, {0x01}, entry, entry}), true,
       1},
      {"trailing bytes", Concat({kMagic, {0x01}, header_tail, {0x01}, entry, {0xEE, 0xEE}}), true,
       1},
      {"length one past the end",
       Concat({kMagic, {0x01}, header_tail, {0x01}, U64(1), U64(2), U64(3), {0x03, 0xAB, 0xCD}}),
       false, 0},
      {"length exactly fits",
       Concat({kMagic, {0x01}, header_tail, {0x01}, U64(1), U64(2), U64(3), {0x02, 0xAB, 0xCD}}),
       true, 1},
      {"huge length",
       Concat({kMagic, {0x01}, header_tail, {0x01}, U64(1), U64(2), U64(3), Bytes(9, 0xFF),
               {0x01}}),
       false, 0},
  };
  for (const Case& c : cases) {
    Snapshot out;
    out.tick = 99;
    std::string error;
    EXPECT_EQ(ParseSnapshot(c.image, out, &error), c.ok) << c.name;
    EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
    if (c.ok) {
      EXPECT_EQ(out.entries.size(), c.entries) << c.name;
    } else {
      EXPECT_EQ(out.tick, 99u) << c.name << ": a refused parse changes nothing";
    }
  }
}

// Every strict prefix of a valid image is refused; random corruption never crashes, and
// whatever is refused leaves the output alone.
TEST(SnapshotFileTest, TruncatedAndCorruptedImages) {
  const Bytes image = EncodeSnapshot(Sample());
  for (std::size_t length = 0; length < image.size(); ++length) {
    Snapshot out = Sample();
    ASSERT_FALSE(ParseSnapshot(std::span(image.data(), length), out)) << length;
    EXPECT_EQ(out.entries, Sample().entries);
  }

  std::mt19937 random(11);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes corrupt = image;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      corrupt[random() % corrupt.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
    }
    if (random() % 3 == 0) corrupt.resize(random() % corrupt.size());
    Snapshot out;
    out.tick = 1;
    if (!ParseSnapshot(corrupt, out)) {
      ++refused;
      EXPECT_EQ(out.tick, 1u);
      EXPECT_TRUE(out.entries.empty());
    } else {
      EXPECT_LE(out.entries.size(), Sample().entries.size() + corrupt.size() / 25);
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(SnapshotFileTest, WriteReplacesTheFileWhole) {
  const auto dir = ScratchDirectory();
  const std::string path = (dir / "state.kmsnap").string();
  {
    std::ofstream old(path, std::ios::binary);
    old << "an older, longer file that must not survive in part";
  }
  EXPECT_EQ(WriteSnapshotFile(path, Sample()), "");
  std::ifstream in(path, std::ios::binary);
  const Bytes read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, EncodeSnapshot(Sample()));
  Snapshot parsed;
  EXPECT_TRUE(ParseSnapshot(read, parsed));
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);

  const std::string missing = (dir / "no such directory" / "state.kmsnap").string();
  EXPECT_EQ(WriteSnapshotFile(missing, Sample()), "could not write " + missing);
  // A directory in the way: the temporary is written, the rename fails, nothing is left.
  const std::string occupied = (dir / "occupied").string();
  std::filesystem::create_directories(dir / "occupied" / "inside");
  EXPECT_EQ(WriteSnapshotFile(occupied, Sample()), "could not write " + occupied);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            2);
  std::filesystem::remove_all(dir);
}

TEST(SnapshotFileTest, EntryKeyForms) {
  struct Case {
    std::uint64_t hi;
    EntityKeyForm form;
  };
  const Case cases[] = {
      {kChunkMarker, EntityKeyForm::Chunk},
      {kEntityMarker, EntityKeyForm::Entity},
      {kSingletonMarker, EntityKeyForm::Singleton},
      {kEntityMarker ^ 0x7fffffff00000000ull, EntityKeyForm::Entity},  // middle bits ignored
      {0x8000000000000000ull, EntityKeyForm::StableId},
      {0x7fffffffffffffffull, EntityKeyForm::StableId},
      {0, EntityKeyForm::StableId},
  };
  for (const Case& c : cases) EXPECT_EQ(FormOfEntityKey(c.hi), c.form) << std::hex << c.hi;
}

TEST(SnapshotFileTest, OriginTellsWorldsApart) {
  int a = 0;
  int b = 0;
  EXPECT_EQ(SnapshotOrigin(&a, 1), SnapshotOrigin(&a, 1));
  EXPECT_NE(SnapshotOrigin(&a, 1), SnapshotOrigin(&b, 1));
  EXPECT_NE(SnapshotOrigin(&a, 1), SnapshotOrigin(&a, 2)) << "a new world at the same address";
  EXPECT_EQ(RunStamp(), RunStamp());
}

}  // namespace
namespace {

// Entry bytes live inside the entry up to 24 bytes and on the heap beyond: copies, moves,
// growth and shrinking across that line keep the bytes, and a moved-from entry is empty.
TEST(EntryBytesTest, KeepTheirBytesAcrossTheInlineLine) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{23}, std::size_t{24},
                                 std::size_t{25}, std::size_t{300}}) {
    std::vector<std::uint8_t> want(size);
    for (std::size_t i = 0; i < size; ++i) want[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EntryBytes bytes = want;
    EXPECT_EQ(bytes, want) << size;
    EntryBytes copy = bytes;
    EntryBytes moved = std::move(bytes);
    EXPECT_TRUE(bytes.empty()) << size;
    EXPECT_EQ(copy, want) << size;
    EXPECT_EQ(moved, want) << size;
    moved.push_back(9);
    want.push_back(9);
    EXPECT_EQ(moved, want) << size;
    moved.resize(2 * moved.size() + 30);
    EXPECT_EQ(moved[moved.size() - 1], 0) << "grown bytes are zero, " << size;
    moved.resize(want.size());
    EXPECT_EQ(moved, want) << size;
    copy = moved;
    EXPECT_EQ(copy, want) << size;
    copy.assign(want.data(), 3 < size ? 3 : size);
    EXPECT_EQ(copy.ToVector(), std::vector<std::uint8_t>(want.begin(), want.begin() + (3 < size ? 3 : size)));
    moved = std::move(copy);
    EXPECT_EQ(moved.size(), 3 < size ? 3u : size);
  }
}

// Every length the few-byte copy and comparison split differently, and past them: exactly
// the bytes asked for land, none beside them, and a change of any one of them is seen.
TEST(EntryBytesTest, FewByteCopiesAndComparisonsCoverExactlyTheirBytes) {
  Bytes from(48);
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint8_t>(i + 1);
  for (std::size_t count = 0; count <= 40; ++count) {
    Bytes to(48, 0xEE);
    CopyFewBytes(to.data() + 2, from.data() + 3, count);
    for (std::size_t i = 0; i < to.size(); ++i) {
      const bool inside = i >= 2 && i < 2 + count;
      EXPECT_EQ(to[i], inside ? from[i + 1] : 0xEE) << "count " << count << " at " << i;
    }
    EXPECT_TRUE(SameFewBytes(to.data() + 2, from.data() + 3, count)) << count;
    for (std::size_t i = 0; i < count; ++i) {
      // A difference at any one place is seen.
      to[2 + i] ^= 0x40;
      EXPECT_FALSE(SameFewBytes(to.data() + 2, from.data() + 3, count)) << count << " at " << i;
      to[2 + i] ^= 0x40;
    }
    EntryBytes bytes;
    bytes.assign(from.data() + 3, count);
    EXPECT_EQ(bytes, Bytes(from.begin() + 3, from.begin() + 3 + static_cast<std::ptrdiff_t>(count))) << count;
  }
}

}  // namespace
}  // namespace kemlin::serialize
