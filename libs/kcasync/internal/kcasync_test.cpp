#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "libs/kcasync/api/kcasync.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::kcasync {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void putLe64(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t readLe(const std::string& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// Text with runs and noise, so the chunker cuts it into several chunks of different sizes.
std::string sampleBlob(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string blob;
  blob.reserve(size);
  while (blob.size() < size) {
    if (random() % 4 == 0) {
      blob.append(std::min<std::size_t>(size - blob.size(), random() % 5000), static_cast<char>(random()));
    } else {
      blob.push_back(static_cast<char>(random()));
    }
  }
  return blob;
}

class Casync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v casync >/dev/null"), 0)
        << "the casync tool is needed to make real stores (tools/setup/packages.txt)";
  }

  // Runs `casync make` over the blob and returns the index file's bytes.
  std::string make(const std::string& blob, const std::string& digest) {
    writeFile(folder_ / "blob", blob);
    const std::string command = "casync make --digest=" + digest + " --store='" + (folder_ / "store").string() +
                                "' '" + (folder_ / "blob.caibx").string() + "' '" + (folder_ / "blob").string() +
                                "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return testkit::ReadFileBytes(folder_ / "blob.caibx");
  }

  testkit::TempFolder scratch_{"kcasync-"};
  const std::filesystem::path folder_ = scratch_.path();
};

TEST_F(Casync, ReadsRealStoresWithEitherDigest) {
  const struct {
    const char* flag;
    Digest digest;
  } cases[] = {{"sha256", Digest::sha256}, {"sha512-256", Digest::sha512_256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    std::filesystem::remove_all(folder_ / "store");
    const std::string blob = sampleBlob(700000, 7);
    const auto parsed = parseIndex(make(blob, c.flag));
    ASSERT_TRUE(std::holds_alternative<Index>(parsed)) << std::get<Error>(parsed).message;
    const Index& index = std::get<Index>(parsed);
    EXPECT_EQ(index.digest, c.digest);
    EXPECT_EQ(index.blobSize(), blob.size());
    ASSERT_GT(index.chunks.size(), 2U);
    std::string joined;
    for (const Chunk& chunk : index.chunks) {
      EXPECT_EQ(chunk.offset, joined.size());
      EXPECT_LE(chunk.size, index.chunkSizeMax);
      const std::filesystem::path stored = folder_ / "store" / chunkPath(chunk.id);
      ASSERT_TRUE(std::filesystem::exists(stored)) << stored;
      const auto decoded = decodeChunk(testkit::ReadFileBytes(stored), chunk, index.digest);
      ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << std::get<Error>(decoded).message;
      joined += std::get<std::string>(decoded);
    }
    EXPECT_TRUE(joined == blob);
  }
}

TEST_F(Casync, EmptyBlobHasNoChunks) {
  const auto parsed = parseIndex(make("", "sha256"));
  ASSERT_TRUE(std::holds_alternative<Index>(parsed)) << std::get<Error>(parsed).message;
  EXPECT_TRUE(std::get<Index>(parsed).chunks.empty());
  EXPECT_EQ(std::get<Index>(parsed).blobSize(), 0U);
}

TEST_F(Casync, RefusesInconsistentIndexes) {
  const std::string good = make(sampleBlob(400000, 3), "sha256");
  const auto parsed = parseIndex(good);
  ASSERT_TRUE(std::holds_alternative<Index>(parsed));
  const std::size_t count = std::get<Index>(parsed).chunks.size();
  ASSERT_GE(count, 2U);
  const std::size_t table = 48 + 16;
  const std::size_t tail = good.size() - 40;
  const struct {
    const char* name;
    std::function<void(std::string&)> mutate;
    const char* expected;
  } cases[] = {
      {"short", [](std::string& b) { b.resize(80); }, "too short"},
      {"header size", [](std::string& b) { putLe64(b, 0, 56); }, "header size"},
      {"index magic", [](std::string& b) { b[8] ^= 1; }, "not an index"},
      {"min above avg", [](std::string& b) { putLe64(b, 24, 1 << 20); }, "chunk sizes"},
      {"zero min", [](std::string& b) { putLe64(b, 24, 0); }, "chunk sizes"},
      {"table size", [&](std::string& b) { putLe64(b, 48, 16); }, "no chunk table"},
      {"table magic", [&](std::string& b) { b[56] ^= 1; }, "no chunk table"},
      {"partial entry", [](std::string& b) { b.insert(b.size() - 40, 8, '\0'); }, "whole number"},
      {"tail marker", [&](std::string& b) { b[tail + 32] ^= 1; }, "tail"},
      {"tail size", [&](std::string& b) { putLe64(b, tail + 24, b.size()); }, "tail"},
      {"tail index offset", [&](std::string& b) { putLe64(b, tail + 16, 0); }, "tail"},
      {"tail not zero", [&](std::string& b) { b[tail + 3] = 1; }, "tail"},
      {"entry dropped",
       [&](std::string& b) { b.erase(table, 40); }, "tail"},
      {"offsets backwards",
       [&](std::string& b) { putLe64(b, table + 40, 1); }, "ends before it starts"},
      {"empty chunk",
       [&](std::string& b) { putLe64(b, table + 40, readLe(b, table)); }, "ends before it starts"},
      {"chunk above maximum",
       [&](std::string& b) { putLe64(b, table + (count - 1) * 40, readLe(b, table + (count - 2) * 40) + (1 << 30)); },
       "larger than the maximum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.mutate(bytes);
    const auto result = parseIndex(bytes);
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    EXPECT_NE(std::get<Error>(result).message.find(c.expected), std::string::npos) << std::get<Error>(result).message;
  }
}

Chunk entryFor(const std::string& data, Digest digest) {
  Chunk chunk;
  chunk.size = data.size();
  chunk.id = chunkIdOf(data, digest);
  return chunk;
}

TEST(CasyncChunk, RefusesChunksThatDoNotMatchTheirEntry) {
  const std::string data = sampleBlob(50000, 11);
  const std::string stored = encodeChunk(data);
  const Chunk good = entryFor(data, Digest::sha256);
  ASSERT_TRUE(std::holds_alternative<std::string>(decodeChunk(stored, good, Digest::sha256)));
  EXPECT_TRUE(std::get<std::string>(decodeChunk(stored, good, Digest::sha256)) == data);

  Chunk otherId = good;
  otherId.id[5] ^= 0x10;
  Chunk shorter = good;
  shorter.size -= 1;
  Chunk longer = good;
  longer.size += 1;
  std::string corrupt = stored;
  corrupt[corrupt.size() / 2] ^= 0x5a;
  const struct {
    const char* name;
    std::string stored;
    Chunk chunk;
    Digest digest;
    const char* expected;
  } cases[] = {
      {"id", stored, otherId, Digest::sha256, "does not match its id"},
      {"other digest", stored, good, Digest::sha512_256, "does not match its id"},
      {"entry shorter", stored, shorter, Digest::sha256, "more than"},
      {"entry longer", stored, longer, Digest::sha256, "the index says"},
      {"truncated", stored.substr(0, stored.size() - 9), good, Digest::sha256, "casync chunk"},
      {"trailing bytes", stored + "xyz", good, Digest::sha256, "casync chunk"},
      {"corrupt", corrupt, good, Digest::sha256, "casync chunk"},
      {"not zstd", data.substr(0, 100), good, Digest::sha256, "not a zstd frame"},
      {"empty", "", good, Digest::sha256, "the index says"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = decodeChunk(c.stored, c.chunk, c.digest);
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    EXPECT_NE(std::get<Error>(result).message.find(c.expected), std::string::npos) << std::get<Error>(result).message;
  }
}

TEST(CasyncChunk, StopsDecodingPastTheEntrySize) {
  // 32 MiB of zeros compress to a few kilobytes; the entry claims 4 KiB.
  const std::string bomb = encodeChunk(std::string(std::size_t{32} << 20, '\0'));
  Chunk chunk = entryFor(std::string(4096, '\0'), Digest::sha256);
  const auto result = decodeChunk(bomb, chunk, Digest::sha256);
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_NE(std::get<Error>(result).message.find("more than"), std::string::npos);
}

TEST(CasyncChunk, PathIsPrefixFolderAndHex) {
  ChunkId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 9 + 1);
  const std::string hex = idHex(id);
  EXPECT_EQ(hex.size(), 64U);
  EXPECT_EQ(hex.substr(0, 6), "010a13");
  EXPECT_EQ(chunkPath(id), hex.substr(0, 4) + "/" + hex + ".cacnk");
}

}  // namespace
}  // namespace kemlin::kcasync
