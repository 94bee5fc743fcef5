// A schema and its JSON default go through flatc at build time and come back
// through the generated accessors, the verifier and the binary schema.

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/reflection.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/embed/testdata/sample_embedded.h"
#include "tools/embed/testdata/sample_generated.h"

namespace kemlin::embed::testdata {
namespace {

const uint8_t* Data(std::span<const std::byte> bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

TEST(FlatBuffersPipeline, EmbeddedDefaultVerifiesAndReadsBack) {
  const auto buffer = sample_default();
  ASSERT_FALSE(buffer.empty());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 16, 0u);

  flatbuffers::Verifier verifier(Data(buffer), buffer.size());
  ASSERT_TRUE(VerifySampleBuffer(verifier));
  ASSERT_TRUE(SampleBufferHasIdentifier(Data(buffer)));

  const Sample* sample = GetSample(Data(buffer));
  EXPECT_EQ(sample->chunk_cook_budget(), 12);
  EXPECT_DOUBLE_EQ(sample->gravity(), 9.81);  // not in the JSON: the schema's default
  ASSERT_NE(sample->label(), nullptr);
  EXPECT_EQ(sample->label()->str(), "meadow");
  EXPECT_EQ(sample->tier(), Tier::Ultra);
  ASSERT_NE(sample->range(), nullptr);
  EXPECT_FLOAT_EQ(sample->range()->low(), -1.5f);
  EXPECT_FLOAT_EQ(sample->range()->high(), 2.25f);
  ASSERT_NE(sample->weights(), nullptr);
  ASSERT_EQ(sample->weights()->size(), 3u);
  EXPECT_FLOAT_EQ(sample->weights()->Get(2), 0.125f);
}

TEST(FlatBuffersPipeline, EmbeddedBinarySchemaKeepsCommentsAndAttributes) {
  const auto bfbs = sample_schema();
  flatbuffers::Verifier verifier(Data(bfbs), bfbs.size());
  ASSERT_TRUE(reflection::VerifySchemaBuffer(verifier));

  const reflection::Schema* schema = reflection::GetSchema(Data(bfbs));
  ASSERT_NE(schema->root_table(), nullptr);
  EXPECT_EQ(schema->root_table()->name()->str(), "kemlin.embed.testdata.Sample");
  EXPECT_EQ(schema->file_ident()->str(), "KMTS");

  const reflection::Field* budget = schema->root_table()->fields()->LookupByKey("chunk_cook_budget");
  ASSERT_NE(budget, nullptr);
  EXPECT_EQ(budget->default_integer(), 4);
  ASSERT_NE(budget->documentation(), nullptr);
  ASSERT_EQ(budget->documentation()->size(), 1u);
  EXPECT_EQ(budget->documentation()->Get(0)->str(), " Chunks cooked per tick.");
  ASSERT_NE(budget->attributes(), nullptr);
  const reflection::KeyValue* max = budget->attributes()->LookupByKey("max");
  ASSERT_NE(max, nullptr);
  EXPECT_EQ(max->value()->str(), "64");

  // The included schema's types are part of the binary schema.
  EXPECT_NE(schema->objects()->LookupByKey("kemlin.embed.testdata.Range"), nullptr);
  EXPECT_NE(schema->enums()->LookupByKey("kemlin.embed.testdata.Tier"), nullptr);
}

// The reflection API reads the embedded default through the embedded schema, which is
// how data files are edited and saved at run time.
TEST(FlatBuffersPipeline, DefaultReadsThroughItsBinarySchema) {
  const reflection::Schema* schema = reflection::GetSchema(Data(sample_schema()));
  const flatbuffers::Table* root = flatbuffers::GetAnyRoot(Data(sample_default()));
  const reflection::Field* label = schema->root_table()->fields()->LookupByKey("label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(flatbuffers::GetFieldS(*root, *label)->str(), "meadow");
  const reflection::Field* budget = schema->root_table()->fields()->LookupByKey("chunk_cook_budget");
  EXPECT_EQ(flatbuffers::GetFieldI<int32_t>(*root, *budget), 12);
}

}  // namespace
}  // namespace kemlin::embed::testdata
