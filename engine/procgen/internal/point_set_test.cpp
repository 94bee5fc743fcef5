#include "engine/procgen/api/point_set.h"

#include <gtest/gtest.h>

#include <variant>

namespace kemlin::procgen {
namespace {

using Bytes = std::vector<std::uint8_t>;

PointSet Sample(std::size_t n, std::uint64_t first_id) {
  PointSet set;
  for (std::size_t i = 0; i < n; ++i) {
    set.ids.push_back(PointId{first_id + i, ~(first_id + i)});
    set.x.push_back(1.5 * static_cast<double>(i));
    set.y.push_back(0.25f * static_cast<float>(i));
    set.z.push_back(-2.0 * static_cast<double>(i));
  }
  return set;
}

TEST(PointSet, AnEmptySetAndItsCacheEntry) {
  Bytes bytes;
  PointSet().Write(bytes);
  EXPECT_EQ(bytes, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Bytes entry;
  WritePointSetEntry(PointSet(), entry);
  EXPECT_EQ(entry.size(), 20u);
  PointSet back = Sample(2, 1);
  EXPECT_TRUE(ReadPointSetEntry(entry, back));
  EXPECT_EQ(back.size(), 0u);
}

TEST(PointSet, RoundTripsThroughItsByteForm) {
  PointSet set = Sample(3, 10);
  std::span<std::uint32_t> species = set.Column<std::uint32_t>("species");
  species[1] = 42;
  set.Column<float>("height_m")[2] = 12.5f;
  Bytes entry;
  WritePointSetEntry(set, entry);
  // version + count + 3 × 36 + column count + two columns of 4-byte values.
  EXPECT_EQ(entry.size(), 4u + 4 + 8 + 3 * 36 + 4 + (4 + 7 + 1 + 12) + (4 + 8 + 1 + 12));
  PointSet back;
  ASSERT_TRUE(ReadPointSetEntry(entry, back));
  EXPECT_EQ(back.ids, set.ids);
  EXPECT_EQ(back.x, set.x);
  EXPECT_EQ(back.y, set.y);
  EXPECT_EQ(back.z, set.z);
  ASSERT_EQ(back.columns.size(), 2u);
  EXPECT_EQ(back.columns[0].name, "species");
  EXPECT_EQ(back.Column<std::uint32_t>("species")[1], 42u);
  EXPECT_EQ(back.Column<float>("height_m")[2], 12.5f);
}

TEST(PointSet, RefusesDamagedEntries) {
  PointSet set = Sample(2, 1);
  set.Column<std::uint32_t>("species");
  Bytes entry;
  WritePointSetEntry(set, entry);
  const std::size_t tag_at = entry.size() - 8 - 1;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  Bytes longer = entry;
  longer.push_back(0);
  cases.push_back({"one trailing byte", longer});
  cases.push_back({"one byte short", Bytes(entry.begin(), entry.end() - 1)});
  Bytes tag = entry;
  tag[tag_at] = 5;
  cases.push_back({"tag 5", tag});
  Bytes version = entry;
  version[4] = 2;
  cases.push_back({"version 2", version});
  Bytes word = entry;
  word[0] = 2;
  cases.push_back({"entry word 2", word});
  Bytes count = entry;
  count[8] = 0xFF;
  count[15] = 0x7F;  // a count no file could hold
  cases.push_back({"huge count", count});
  Bytes name = entry;
  name[entry.size() - 8 - 1 - 7 - 4 + 3] = 0x7F;  // name length near 2^31
  cases.push_back({"name beyond the end", name});
  cases.push_back({"three bytes", Bytes{1, 0, 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointSet out;
    EXPECT_FALSE(ReadPointSetEntry(c.bytes, out));
  }
  for (std::size_t length = 0; length < entry.size(); ++length) {
    PointSet out;
    EXPECT_FALSE(ReadPointSetEntry(std::span(entry).first(length), out)) << length;
  }
}

TEST(PointSet, ColumnOfAnotherTypeThrows) {
  PointSet set = Sample(2, 1);
  set.Column<std::uint32_t>("species");
  EXPECT_THROW(set.Column<float>("species"), std::bad_variant_access);
  EXPECT_EQ(set.Column<float>("tint").size(), 2u);
  EXPECT_EQ(set.columns.size(), 2u);
}

TEST(PointSet, KeepFiltersEveryArrayAndColumn) {
  PointSet set = Sample(40, 0);
  std::span<std::uint32_t> species = set.Column<std::uint32_t>("species");
  for (std::uint32_t i = 0; i < 40; ++i) species[i] = i;
  const std::vector<std::uint32_t> mask = {0x80000005u, 0x00000001u};  // points 0, 2, 31, 32
  set.Keep(mask);
  ASSERT_EQ(set.size(), 4u);
  EXPECT_EQ(set.ids[2].w0, 31u);
  EXPECT_EQ(set.x[3], 48.0);
  EXPECT_EQ(set.z.size(), 4u);
  EXPECT_EQ(set.Column<std::uint32_t>("species")[1], 2u);
  const std::vector<std::uint32_t> none = {0u};
  set.Keep(none);
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(set.columns.size(), 1u);
  EXPECT_EQ(set.Column<std::uint32_t>("species").size(), 0u);
}

TEST(PointSet, AppendMergesColumnsWithZeros) {
  PointSet mine = Sample(2, 0);
  mine.Column<std::uint32_t>("species")[1] = 3;
  PointSet theirs = Sample(3, 100);
  theirs.Column<float>("species")[0] = 1.0f;  // same name, another tag
  theirs.Column<float>("tint")[2] = 0.5f;
  mine.Append(theirs);
  ASSERT_EQ(mine.size(), 5u);
  ASSERT_EQ(mine.columns.size(), 2u);
  EXPECT_EQ(mine.columns[0].name, "species");
  const std::span<std::uint32_t> species = mine.Column<std::uint32_t>("species");
  EXPECT_EQ(std::vector<std::uint32_t>(species.begin(), species.end()), (std::vector<std::uint32_t>{0, 3, 0, 0, 0}));
  const std::span<float> tint = mine.Column<float>("tint");
  EXPECT_EQ(std::vector<float>(tint.begin(), tint.end()), (std::vector<float>{0, 0, 0, 0, 0.5f}));
  EXPECT_EQ(mine.ids[4].w0, 102u);
}

}  // namespace
}  // namespace kemlin::procgen
