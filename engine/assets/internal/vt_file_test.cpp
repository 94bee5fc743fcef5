#include "engine/assets/api/vt_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace kemlin::assets {
namespace {

struct TestHeader {
  char magic[4] = {'K', 'V', 'T', '1'};
  std::uint32_t version = 2;
  std::uint32_t width = 512;
  std::uint32_t height = 128;
  std::uint32_t level_count = 3;
  std::uint32_t page_size = 128;
  std::uint32_t border = 4;
  std::uint32_t page_bytes = 18496;
  std::uint32_t page_count = 7;
  std::uint32_t indexed = 0;
  std::uint64_t data_offset = 64;
  std::uint64_t second_value = 7 * 18496;

  std::vector<std::byte> Bytes() const {
    std::vector<std::byte> out(64, std::byte{0xEE});  // reserved fields hold anything
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    std::memcpy(out.data(), magic, 4);
    put32(4, version);
    put32(8, width);
    put32(12, height);
    put32(16, level_count);
    put32(20, page_size);
    put32(24, border);
    put32(28, page_bytes);
    put32(32, page_count);
    put32(40, indexed);
    std::memcpy(out.data() + 48, &data_offset, 8);
    std::memcpy(out.data() + 56, &second_value, 8);
    return out;
  }
};

TEST(VtFile, LevelsAndPageNumbering) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t levels;
    std::uint32_t pages;
  };
  // Sums of pages per level worked out by hand: 512 x 128 has 4 + 2 + 1; a 65536 square
  // has 512^2 + 256^2 + ... + 1 = (4^10 - 1) / 3.
  const Case cases[] = {{128, 128, 1, 1}, {512, 128, 3, 7}, {128, 1024, 4, 8 + 4 + 2 + 1},
                        {65536, 65536, 10, 349525}, {65536, 128, 10, 512 + 256 + 128 + 64 + 32 + 16 + 8 + 4 + 2 + 1}};
  for (const Case& c : cases) {
    TestHeader t;
    t.width = c.width;
    t.height = c.height;
    t.level_count = c.levels;
    t.page_count = c.pages;
    const ReadResult<VtHeader> read = ReadVtHeader(t.Bytes());
    ASSERT_TRUE(read.ok()) << c.width << " x " << c.height << ": " << read.error;
    EXPECT_EQ(read.value.level_count, c.levels);
    EXPECT_EQ(read.value.page_count, c.pages);
    const VtPage last = LocateVtPage(read.value, c.pages - 1);
    EXPECT_EQ(last.level, c.levels - 1);
    EXPECT_EQ(last.column, 0U);
    EXPECT_EQ(last.row, 0U);
  }

  const ReadResult<VtHeader> read = ReadVtHeader(TestHeader{}.Bytes());
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.columns[0], 4U);
  EXPECT_EQ(read.value.columns[1], 2U);
  EXPECT_EQ(read.value.first_page[2], 6U);
  struct Located {
    std::uint32_t page;
    VtPage expected;
  };
  for (const Located& l : {Located{0, {0, 0, 0}}, Located{3, {0, 3, 0}}, Located{4, {1, 0, 0}},
                           Located{5, {1, 1, 0}}, Located{6, {2, 0, 0}}}) {
    const VtPage got = LocateVtPage(read.value, l.page);
    EXPECT_EQ(got.level, l.expected.level) << l.page;
    EXPECT_EQ(got.column, l.expected.column) << l.page;
    EXPECT_EQ(got.row, l.expected.row) << l.page;
  }

  TestHeader tall;  // 256 x 512: two columns and four rows at level 0, row-major
  tall.width = 256;
  tall.height = 512;
  tall.level_count = 3;
  tall.page_count = 8 + 2 + 1;
  const ReadResult<VtHeader> tall_read = ReadVtHeader(tall.Bytes());
  ASSERT_TRUE(tall_read.ok()) << tall_read.error;
  const VtPage page5 = LocateVtPage(tall_read.value, 5);
  EXPECT_EQ(page5.column, 1U);
  EXPECT_EQ(page5.row, 2U);
}

TEST(VtFile, RefusesBadHeaders) {
  struct Case {
    const char* name;
    std::function<void(TestHeader&)> edit;
    const char* error;
  };
  const Case cases[] = {
      {"width 192", [](TestHeader& h) { h.width = 192; },
       "virtual texture: 192 x 128 is not a power of two from 128 to 65536"},
      {"width 64", [](TestHeader& h) { h.width = 64; },
       "virtual texture: 64 x 128 is not a power of two from 128 to 65536"},
      {"height 131072", [](TestHeader& h) { h.height = 131072; },
       "virtual texture: 512 x 131072 is not a power of two from 128 to 65536"},
      {"magic", [](TestHeader& h) { h.magic[0] = 'X'; }, "virtual texture: no KVT1 magic"},
      {"version", [](TestHeader& h) { h.version = 1; }, "virtual texture: version is 1, expected 2"},
      {"one level too many", [](TestHeader& h) { h.level_count = 4; }, "virtual texture: level count is 4, expected 3"},
      {"page size", [](TestHeader& h) { h.page_size = 256; }, "virtual texture: page size is 256, expected 128"},
      {"border", [](TestHeader& h) { h.border = 0; }, "virtual texture: border is 0, expected 4"},
      {"page bytes", [](TestHeader& h) { h.page_bytes = 16384; }, "virtual texture: page bytes is 16384, expected 18496"},
      {"page count", [](TestHeader& h) { h.page_count = 6; }, "virtual texture: page count is 6, expected 7"},
      {"indexed 2", [](TestHeader& h) { h.indexed = 2; }, "virtual texture: indexed flag is 2"},
      {"second value", [](TestHeader& h) { h.second_value = 18495; },
       "virtual texture: value at byte 56 is 18495, below one page's 18496 bytes"},
      {"data inside the header", [](TestHeader& h) { h.data_offset = 63; },
       "virtual texture: data offset 63 is below 64"},
      {"data inside the index", [](TestHeader& h) {
         h.indexed = 1;
         h.data_offset = 64 + 4 * 8 - 1;
       },
       "virtual texture: data offset 95 is below 96"},
  };
  for (const Case& c : cases) {
    TestHeader header;
    c.edit(header);
    const ReadResult<VtHeader> read = ReadVtHeader(header.Bytes());
    EXPECT_EQ(read.error, c.error) << c.name;
  }
  // A 128 x 128 texture has one level; a header that says two is refused.
  TestHeader small;
  small.width = small.height = 128;
  small.page_count = 1;
  small.level_count = 2;
  EXPECT_EQ(ReadVtHeader(small.Bytes()).error, "virtual texture: level count is 2, expected 1");
  const std::vector<std::byte> whole = TestHeader{}.Bytes();
  EXPECT_EQ(ReadVtHeader(std::span(whole).first(63)).error,
            "virtual texture: 63 bytes, shorter than the header");
}

TEST(VtFile, PageIndexTable) {
  TestHeader indexed;
  indexed.indexed = 1;
  indexed.data_offset = 64 + 4 * 8;
  const ReadResult<VtHeader> header = ReadVtHeader(indexed.Bytes());
  ASSERT_TRUE(header.ok()) << header.error;

  struct Case {
    const char* name;
    std::vector<std::uint32_t> table;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"increasing", {0, 100, 200, 36992 + 200, 36992 + 201, 36992 + 300, 40000, 40001}, nullptr},
      {"starts at 4", {4, 100, 200, 300, 400, 500, 600, 700}, "virtual texture: page index starts at 4"},
      {"equal neighbours", {0, 100, 100, 300, 400, 500, 600, 700}, "virtual texture: page 1 spans 100 to 100"},
      {"decreasing", {0, 100, 50, 300, 400, 500, 600, 700}, "virtual texture: page 1 spans 100 to 50"},
      {"step of 36993", {0, 100, 200, 300, 400, 500, 600, 600 + 36993}, "virtual texture: page 6 spans 600 to 37593"},
      {"one entry short", {0, 100, 200, 300, 400, 500, 600}, "virtual texture: page index needs 32 bytes, 28 given"},
  };
  for (const Case& c : cases) {
    const std::span<const std::byte> bytes = std::as_bytes(std::span(c.table));
    const ReadResult<std::vector<std::uint32_t>> read = ReadVtIndex(header.value, bytes);
    EXPECT_EQ(read.error, c.error == nullptr ? "" : c.error) << c.name;
    EXPECT_EQ(read.value, c.error == nullptr ? c.table : std::vector<std::uint32_t>{}) << c.name;
  }

  // Without an index, whatever follows the header is ignored.
  const ReadResult<VtHeader> plain = ReadVtHeader(TestHeader{}.Bytes());
  ASSERT_TRUE(plain.ok());
  const std::vector<std::uint32_t> junk = {9, 9, 9};
  const ReadResult<std::vector<std::uint32_t>> none = ReadVtIndex(plain.value, std::as_bytes(std::span(junk)));
  EXPECT_TRUE(none.ok());
  EXPECT_TRUE(none.value.empty());
}

}  // namespace
}  // namespace kemlin::assets
