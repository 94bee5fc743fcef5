#include "engine/procgen/api/pack.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstring>
#include <random>

namespace kemlin::procgen {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Set64(Bytes& out, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) out.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void Set32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

struct RawEntry {
  Hash128 key;
  Bytes stored;
  std::uint32_t raw_size;
  std::uint64_t hash;
  std::uint32_t flags;
};

// A pack laid out by hand from the format's tables, entries in the given order.
Bytes HandPack(const std::vector<RawEntry>& entries) {
  Bytes out = {'K', 'P', 'A', 'K'};
  Put32(out, 1);
  Put64(out, entries.size());
  Put64(out, 32);
  std::uint64_t total = 32 + 48 * entries.size();
  for (const RawEntry& e : entries) total += e.stored.size();
  Put64(out, total);
  std::uint64_t offset = 32 + 48 * entries.size();
  for (const RawEntry& e : entries) {
    Put64(out, e.key.hi);
    Put64(out, e.key.lo);
    Put64(out, offset);
    Put32(out, static_cast<std::uint32_t>(e.stored.size()));
    Put32(out, e.raw_size);
    Put64(out, e.hash);
    Put32(out, e.flags);
    Put32(out, 0);
    offset += e.stored.size();
  }
  for (const RawEntry& e : entries) out.insert(out.end(), e.stored.begin(), e.stored.end());
  return out;
}

RawEntry Plain(Hash128 key, Bytes payload) {
  const std::uint64_t hash = XXH3_64bits(payload.data(), payload.size());
  const auto size = static_cast<std::uint32_t>(payload.size());
  return RawEntry{key, std::move(payload), size, hash, 0};
}

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

const Hash128 kKey{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};

TEST(PackWriter, OneSmallPayloadIsTheEightyFiveByteLayout) {
  const Bytes payload = {'h', 'e', 'l', 'l', 'o'};
  PackWriter writer(3);
  ASSERT_TRUE(writer.Add(kKey, payload));
  const Bytes image = writer.Serialize();
  ASSERT_EQ(image.size(), 85u);
  EXPECT_EQ(image, HandPack({Plain(kKey, payload)}));
  EXPECT_EQ(ParsePack(image, kKey), payload);
  EXPECT_EQ(ParsePack(image, Hash128{kKey.hi, kKey.lo + 1}), std::nullopt);
}

TEST(PackWriter, AnEmptyPackIsAHeaderThatFindsNothing) {
  const Bytes image = PackWriter(3).Serialize();
  EXPECT_EQ(image, HandPack({}));
  EXPECT_EQ(image.size(), 32u);
  EXPECT_TRUE(ReadPackHeader(image.data(), image.size()).has_value());
  EXPECT_EQ(ParsePack(image, kKey), std::nullopt);
  EXPECT_EQ(ParsePack(image, Hash128{}), std::nullopt);
}

TEST(PackWriter, CompressesOnlyWhatShrinksAndSortsByKey) {
  const Bytes noise = Random(4096, 1);
  const Bytes repeated(4096, 0x5A);
  PackWriter writer(3);
  const Hash128 high{~0ull, 0};
  const Hash128 low{0, ~0ull};
  ASSERT_TRUE(writer.Add(high, noise));
  ASSERT_TRUE(writer.Add(low, repeated));
  const Bytes image = writer.Serialize();
  const auto header = ReadPackHeader(image.data(), image.size());
  ASSERT_TRUE(header);
  ASSERT_EQ(header->count, 2u);
  const auto index = ValidateIndex(2, image.size(), std::span(image).subspan(32, 96));
  ASSERT_TRUE(index);
  EXPECT_EQ((*index)[0].key, low);
  EXPECT_EQ((*index)[0].flags, 1u);
  EXPECT_LT((*index)[0].stored_size, repeated.size());
  EXPECT_EQ(ZSTD_getFrameContentSize(image.data() + (*index)[0].offset, (*index)[0].stored_size), repeated.size());
  EXPECT_EQ((*index)[1].key, high);
  EXPECT_EQ((*index)[1].flags, 0u);
  EXPECT_EQ((*index)[1].stored_size, noise.size());
  EXPECT_EQ((*index)[1].offset, (*index)[0].offset + (*index)[0].stored_size);
  EXPECT_EQ(ParsePack(image, low), repeated);
  EXPECT_EQ(ParsePack(image, high), noise);
}

TEST(PackWriter, KeepsTheFirstPayloadOfAKey) {
  PackWriter writer(3);
  const Bytes first = {1, 2, 3};
  ASSERT_TRUE(writer.Add(kKey, first));
  EXPECT_TRUE(writer.Add(kKey, first));
  EXPECT_FALSE(writer.Add(kKey, Bytes{1, 2, 4}));
  const Bytes image = writer.Serialize();
  EXPECT_EQ(image.size(), 32u + 48u + 3u);
  EXPECT_EQ(ParsePack(image, kKey), first);
}

TEST(PackWriter, RefusesPayloadsAboveTheLimit) {
  PackWriter writer(1);
  Bytes payload(kMaxPackPayload + 1ull, 0);
  EXPECT_FALSE(writer.Add(kKey, payload));
  payload.pop_back();
  EXPECT_TRUE(writer.Add(Hash128{1, 1}, payload));
  const Bytes image = writer.Serialize();
  const auto index = ValidateIndex(1, image.size(), std::span(image).subspan(32, 48));
  ASSERT_TRUE(index);
  EXPECT_EQ((*index)[0].raw_size, kMaxPackPayload);
  EXPECT_EQ((*index)[0].key, (Hash128{1, 1}));
}

TEST(ReadPackHeader, RefusesEachBrokenRule) {
  const Bytes good = HandPack({Plain(kKey, {1, 2, 3, 4, 5})});
  ASSERT_TRUE(ReadPackHeader(good.data(), good.size()));
  struct Case {
    const char* name;
    std::size_t at;
    std::uint64_t value;
    int width;
  };
  const Case cases[] = {
      {"magic", 0, 0x4B41504Cull, 4},           // "LPAK"
      {"version 2", 4, 2, 4},
      {"version 0", 4, 0, 4},
      {"index offset 40", 16, 40, 8},
      {"total size 79 with one entry", 24, 79, 8},
      {"count of 2^32", 8, std::uint64_t{1} << 32, 8},
      {"count of 2^64 - 1", 8, ~0ull, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    if (c.width == 4) Set32(bad, c.at, static_cast<std::uint32_t>(c.value));
    else Set64(bad, c.at, c.value);
    EXPECT_FALSE(ReadPackHeader(bad.data(), bad.size()));
    EXPECT_EQ(ParsePack(bad, kKey), std::nullopt);
  }
  Bytes least = good;
  Set64(least, 24, 80);
  EXPECT_TRUE(ReadPackHeader(least.data(), least.size()));
  EXPECT_FALSE(ReadPackHeader(good.data(), 31));
  EXPECT_FALSE(ReadPackHeader(nullptr, 0));
}

TEST(ValidateIndex, RefusesEachBrokenEntry) {
  const Hash128 second{kKey.hi, kKey.lo + 1};
  const Bytes good = HandPack({Plain(kKey, {1, 2, 3}), Plain(second, {4, 5, 6, 7})});
  ASSERT_TRUE(ValidateIndex(2, good.size(), std::span(good).subspan(32, 96)));
  ASSERT_EQ(ParsePack(good, second), (Bytes{4, 5, 6, 7}));
  struct Case {
    const char* name;
    Bytes image;
  };
  std::vector<Case> cases;
  cases.push_back({"equal keys", HandPack({Plain(kKey, {1, 2, 3}), Plain(kKey, {4, 5, 6, 7})})});
  cases.push_back({"keys out of order", HandPack({Plain(second, {1, 2, 3}), Plain(kKey, {4, 5, 6, 7})})});
  Bytes sizes = good;
  Set32(sizes, 32 + 28, 4);  // raw size 4 beside stored size 3, flags 0
  cases.push_back({"flags 0 with differing sizes", sizes});
  Bytes flags = good;
  Set32(flags, 32 + 40, 2);
  cases.push_back({"flags 2", flags});
  Bytes beyond = good;
  Set64(beyond, 32 + 48 + 16, good.size() - 3);  // four stored bytes from three before the end
  cases.push_back({"entry beyond the file", beyond});
  Bytes far = good;
  Set64(far, 32 + 16, ~0ull - 1);  // an offset whose sum with the size would wrap
  cases.push_back({"offset near 2^64", far});
  Bytes raw = good;
  Set32(raw, 32 + 24, kMaxPackPayload + 1);
  Set32(raw, 32 + 28, kMaxPackPayload + 1);
  cases.push_back({"raw size above the limit", raw});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ValidateIndex(2, c.image.size(), std::span(c.image).subspan(32, 96)));
    EXPECT_EQ(ParsePack(c.image, kKey), std::nullopt);
    EXPECT_EQ(ParsePack(c.image, second), std::nullopt);
  }
  EXPECT_FALSE(ValidateIndex(2, good.size(), std::span(good).subspan(32, 95)));
  EXPECT_TRUE(ValidateIndex(0, 32, {}));
}

TEST(ParsePack, AnyChangedAppendedOrRemovedByteYieldsNothing) {
  const Bytes noise = Random(300, 7);
  const Bytes repeated(3000, 0x11);
  for (const Bytes* payload : {&noise, &repeated}) {
    PackWriter writer(3);
    ASSERT_TRUE(writer.Add(kKey, *payload));
    const Bytes image = writer.Serialize();
    ASSERT_EQ(ParsePack(image, kKey), *payload);
    const bool compressed = image[72] == 1;
    std::size_t refused_in_frame = 0;
    for (std::size_t at = 0; at < image.size(); ++at) {
      if (at >= 76 && at < 80) continue;  // the entry's reserved word is not checked
      Bytes changed = image;
      changed[at] ^= 0x01;
      const auto parsed = ParsePack(changed, kKey);
      if (compressed && at >= 80) {
        // Some bits of a zstd frame do not change what it decodes to; a change is either
        // refused or harmless, never a different payload.
        if (parsed) {
          EXPECT_EQ(*parsed, *payload) << "byte " << at;
        } else {
          ++refused_in_frame;
        }
      } else {
        EXPECT_EQ(parsed, std::nullopt) << "byte " << at;
      }
    }
    if (compressed) {
      EXPECT_GT(refused_in_frame * 2, image.size() - 80);
    }
    Bytes appended = image;
    appended.push_back(0);
    EXPECT_EQ(ParsePack(appended, kKey), std::nullopt);
    for (std::size_t length = 0; length < image.size(); ++length) {
      EXPECT_EQ(ParsePack(std::span(image).first(length), kKey), std::nullopt) << "length " << length;
    }
  }
}

TEST(DecodeEntry, ChecksSizeFrameAndHash) {
  const Bytes payload(1000, 0x42);
  Bytes frame(ZSTD_compressBound(payload.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 3));
  PackEntry entry;
  entry.key = kKey;
  entry.stored_size = static_cast<std::uint32_t>(frame.size());
  entry.raw_size = 1000;
  entry.hash = XXH3_64bits(payload.data(), payload.size());
  entry.flags = 1;
  EXPECT_EQ(DecodeEntry(entry, frame), payload);

  PackEntry wrong_hash = entry;
  wrong_hash.hash ^= 1;
  EXPECT_EQ(DecodeEntry(wrong_hash, frame), std::nullopt);
  PackEntry wrong_raw = entry;
  wrong_raw.raw_size = 999;
  EXPECT_EQ(DecodeEntry(wrong_raw, frame), std::nullopt);
  EXPECT_EQ(DecodeEntry(entry, std::span(frame).first(frame.size() - 1)), std::nullopt);

  // A frame that does not declare its content size is refused.
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  Bytes undeclared(ZSTD_compressBound(payload.size()));
  undeclared.resize(ZSTD_compress2(context, undeclared.data(), undeclared.size(), payload.data(), payload.size()));
  ZSTD_freeCCtx(context);
  PackEntry unsized = entry;
  unsized.stored_size = static_cast<std::uint32_t>(undeclared.size());
  EXPECT_EQ(DecodeEntry(unsized, undeclared), std::nullopt);
}

}  // namespace
}  // namespace kemlin::procgen
