#include "engine/datareload/internal/copy_defaults.h"

#include "engine/datareload/tests/testdata/sample_embedded.h"
#include "engine/datareload/tests/testdata/sample_generated.h"

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstring>

namespace kemlin::datareload {
namespace {

namespace t = kemlin::datareload::test;

const flatbuffers::Table& AsTable(const void* p) { return *reinterpret_cast<const flatbuffers::Table*>(p); }

bool Has(const void* table, flatbuffers::voffset_t slot) { return AsTable(table).GetOptionalFieldOffset(slot) != 0; }

TEST(CopyWithDefaults, WritesAbsentScalarsAndKeepsEverythingElse) {
  const auto schema = t::sample_data_schema();
  const auto original = t::sample_data_default();
  const std::vector<std::uint8_t> copy = CopyWithDefaults(schema, original);
  ASSERT_FALSE(copy.empty());
  flatbuffers::Verifier verifier(copy.data(), copy.size());
  ASSERT_TRUE(t::VerifySampleBuffer(verifier));
  EXPECT_TRUE(t::SampleBufferHasIdentifier(copy.data()));

  const t::Sample* before = flatbuffers::GetRoot<t::Sample>(original.data());
  const t::Sample* after = t::GetSample(copy.data());
  // Absent in the built buffer, present with the schema default in the copy.
  EXPECT_FALSE(Has(before, t::Sample::VT_ENABLED));
  ASSERT_TRUE(Has(after, t::Sample::VT_ENABLED));
  EXPECT_EQ(*AsTable(after).GetAddressOf(t::Sample::VT_ENABLED), 1);
  EXPECT_FALSE(Has(before, t::Sample::VT_KIND));
  EXPECT_TRUE(Has(after, t::Sample::VT_KIND));
  // Optional scalars stay absent.
  EXPECT_FALSE(Has(after, t::Sample::VT_LEVEL));
  // Present values are copied as they are.
  EXPECT_EQ(after->speed(), 2.0f);
  EXPECT_EQ(after->count(), 5);
  EXPECT_EQ(after->label()->str(), before->label()->str());

  ASSERT_EQ(after->stocks()->size(), 2u);
  const t::Stock* food = after->stocks()->Get(1);
  EXPECT_EQ(food->name()->str(), "food");
  ASSERT_TRUE(Has(food, t::Stock::VT_MAX));
  const std::uint8_t all_ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(AsTable(food).GetAddressOf(t::Stock::VT_MAX), all_ones, 8), 0);
  EXPECT_EQ(after->stocks()->Get(0)->max(), 3);

  // The union member is the table its type field names, with its defaults written.
  ASSERT_EQ(after->payload_type(), t::Payload::Other);
  const t::Other* other = after->payload_as_Other();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(Has(other, t::Other::VT_WEIGHT));
  EXPECT_EQ(other->weight(), 1.5);

  // Vectors of structs are one block of 3 x 12 bytes; scalars and strings are copied.
  ASSERT_EQ(after->points()->size(), 3u);
  EXPECT_EQ(std::memcmp(after->points()->Data(), before->points()->Data(), 36), 0);
  EXPECT_EQ(after->origin()->z(), 3.0f);
  ASSERT_EQ(after->tags()->size(), 2u);
  EXPECT_EQ(after->tags()->Get(1)->str(), "b");
  ASSERT_EQ(after->flags()->size(), 3u);
  EXPECT_EQ(after->flags()->Get(2), 3);
}

TEST(CopyWithDefaults, AbsentFloatTakesItsDefaultAndStructsStayAbsent) {
  flatbuffers::FlatBufferBuilder builder;
  t::SampleBuilder sample(builder);
  sample.add_count(1);
  t::FinishSampleBuffer(builder, sample.Finish());
  const auto bytes = std::as_bytes(std::span(builder.GetBufferPointer(), builder.GetSize()));
  const std::vector<std::uint8_t> copy = CopyWithDefaults(t::sample_data_schema(), bytes);
  ASSERT_FALSE(copy.empty());
  const t::Sample* after = t::GetSample(copy.data());
  ASSERT_TRUE(Has(after, t::Sample::VT_SPEED));
  const float half = 0.5f;
  EXPECT_EQ(std::memcmp(AsTable(after).GetAddressOf(t::Sample::VT_SPEED), &half, 4), 0);
  EXPECT_FALSE(Has(after, t::Sample::VT_ORIGIN));
  EXPECT_FALSE(Has(after, t::Sample::VT_LABEL));
  EXPECT_FALSE(Has(after, t::Sample::VT_STOCKS));
}

TEST(CopyWithDefaults, RefusesWhatIsNotASchemaOrABuffer) {
  const auto schema = t::sample_data_schema();
  const auto buffer = t::sample_data_default();
  std::vector<std::byte> wrong_ident(schema.begin(), schema.end());
  wrong_ident[4] = std::byte{'X'};
  std::vector<std::byte> bad_root(schema.begin(), schema.end());
  const std::uint32_t past_end = static_cast<std::uint32_t>(schema.size());
  std::memcpy(bad_root.data(), &past_end, 4);
  std::vector<std::byte> truncated(schema.begin(), schema.begin() + static_cast<std::ptrdiff_t>(schema.size() / 2));

  struct Case {
    const char* what;
    std::span<const std::byte> schema;
    std::span<const std::byte> buffer;
  };
  const Case cases[] = {
      {"short schema", schema.first(11), buffer},
      {"identifier", wrong_ident, buffer},
      {"root offset", bad_root, buffer},
      {"truncated schema", truncated, buffer},
      {"short buffer", schema, buffer.first(3)},
  };
  for (const Case& c : cases) EXPECT_TRUE(CopyWithDefaults(c.schema, c.buffer).empty()) << c.what;
}

}  // namespace
}  // namespace kemlin::datareload
