#include "engine/datareload/internal/embedded.h"

#include "engine/datareload/tests/fake_data_world.h"
#include "engine/datareload/tests/testdata/sample_embedded.h"
#include "engine/datareload/tests/testdata/sample_generated.h"

#include <gtest/gtest.h>

namespace kemlin::datareload {
namespace {

namespace t = kemlin::datareload::test;
using test::FakeDataWorld;

constexpr const char* kFile = "engine/datareload/tests/testdata/sample.json";
const std::string kRoot = "data.datareload.tests.testdata.sample";

class EmbeddedTest : public ::testing::Test {
 protected:
  std::unique_ptr<EmbeddedTunables> Create(std::span<const std::byte> buffer) {
    std::string error;
    auto tunables = EmbeddedTunables::Create(world_, kFile, t::sample_data_schema(), buffer, &changed_, error);
    EXPECT_NE(tunables, nullptr) << error;
    return tunables;
  }
  // Bytes where two buffers of one length differ.
  static std::vector<std::size_t> Differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> at;
    EXPECT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      if (a[i] != b[i]) at.push_back(i);
    return at;
  }

  FakeDataWorld world_;
  bool changed_ = false;
};

TEST_F(EmbeddedTest, BuiltInValuesBecomeComponentsAndTunedValuesAreWrittenInPlace) {
  auto tunables = Create(t::sample_data_default());
  ASSERT_NE(tunables, nullptr);
  EXPECT_EQ(world_.Get<float>(kRoot, "speed"), 2.0f);
  EXPECT_EQ(world_.Get<bool>(kRoot, "enabled"), true);
  EXPECT_EQ(world_.Get<std::int64_t>(kRoot, "count"), 5);
  EXPECT_EQ(world_.Get<float>(kRoot + ".origin", "z"), 3.0f);
  EXPECT_EQ(world_.Get<float>(kRoot + ".points.2", "x"), 7.0f);
  EXPECT_EQ(world_.Get<std::int64_t>(kRoot + ".stocks.water", "max"), 3);
  EXPECT_EQ(world_.Get<std::int64_t>(kRoot + ".stocks.food", "max"), -1);
  EXPECT_EQ(world_.Find(kRoot + ".payload"), nullptr);
  for (const auto& [id, entry] : world_.files.entries) {
    EXPECT_EQ(entry.json_path, kFile);
    EXPECT_FALSE(static_cast<bool>(entry.save));
  }
  // Setting the first values raised the flag, yet nothing differs from the buffer.
  EXPECT_TRUE(changed_);
  EXPECT_TRUE(tunables->Collect().empty());

  ASSERT_TRUE(world_.SetMember(kRoot, "speed", flatbuffers::BASE_TYPE_FLOAT, "3"));
  std::vector<std::uint8_t> collected = tunables->Collect();
  ASSERT_FALSE(collected.empty());
  EXPECT_EQ(t::GetSample(collected.data())->speed(), 3.0f);
  const std::vector<std::size_t> changed_bytes = Differences(collected, tunables->buffer());
  ASSERT_FALSE(changed_bytes.empty());
  EXPECT_LE(changed_bytes.back() - changed_bytes.front(), 3u);

  ASSERT_TRUE(world_.SetMember(kRoot, "speed", flatbuffers::BASE_TYPE_FLOAT, "2"));
  EXPECT_TRUE(tunables->Collect().empty());

  // Absent from the built buffer, present in the working copy: written like any other.
  ASSERT_TRUE(world_.SetMember(kRoot, "enabled", flatbuffers::BASE_TYPE_BOOL, "false"));
  ASSERT_TRUE(world_.SetMember(kRoot + ".points.1", "y", flatbuffers::BASE_TYPE_FLOAT, "-5"));
  collected = tunables->Collect();
  ASSERT_FALSE(collected.empty());
  flatbuffers::Verifier verifier(collected.data(), collected.size());
  ASSERT_TRUE(t::VerifySampleBuffer(verifier));
  EXPECT_FALSE(t::GetSample(collected.data())->enabled());
  EXPECT_EQ(t::GetSample(collected.data())->points()->Get(1)->y(), -5.0f);

  // Once the module took the copy, the same values collect nothing.
  tunables->set_buffer(collected);
  EXPECT_TRUE(tunables->Collect().empty());
  // An optional scalar absent from the data has no place to be written.
  ASSERT_TRUE(world_.SetMember(kRoot, "level", flatbuffers::BASE_TYPE_INT, "4"));
  EXPECT_TRUE(tunables->Collect().empty());
}

TEST_F(EmbeddedTest, ElementsAreLabelledByNameEnumOrIndexAndShareComponentsByLabel) {
  flatbuffers::FlatBufferBuilder builder;
  const auto stock = [&](const char* name, std::int64_t max) { return t::CreateStock(builder, builder.CreateString(name), max); };
  const std::vector<flatbuffers::Offset<t::Stock>> stocks = {stock("a", 1), stock("a", 2), stock("", 4)};
  const std::vector<t::Level> levels = {t::Level(t::Kind::High, 1), t::Level(static_cast<t::Kind>(5), 2)};
  const auto stocks_offset = builder.CreateVector(stocks);
  const auto levels_offset = builder.CreateVectorOfStructs(levels);
  t::SampleBuilder sample(builder);
  sample.add_stocks(stocks_offset);
  sample.add_levels(levels_offset);
  t::FinishSampleBuffer(builder, sample.Finish());
  auto tunables = Create(std::as_bytes(std::span(builder.GetBufferPointer(), builder.GetSize())));
  ASSERT_NE(tunables, nullptr);

  EXPECT_EQ(world_.Get<std::int64_t>(kRoot + ".stocks.a", "max"), 1);  // the first element's value
  EXPECT_EQ(world_.Get<std::int64_t>(kRoot + ".stocks.2", "max"), 4);
  EXPECT_EQ(world_.Get<std::int32_t>(kRoot + ".levels.High", "value"), 1);
  EXPECT_EQ(world_.Get<std::int32_t>(kRoot + ".levels.1", "value"), 2);
  // The sibling range spans every element's value and the default.
  EXPECT_EQ(world_.Find(kRoot + ".stocks.a")->ranges.at(0).min, -4);

  ASSERT_TRUE(world_.SetMember(kRoot + ".stocks.a", "max", flatbuffers::BASE_TYPE_LONG, "9"));
  const std::vector<std::uint8_t> collected = tunables->Collect();
  ASSERT_FALSE(collected.empty());
  const auto* written = t::GetSample(collected.data())->stocks();
  EXPECT_EQ(written->Get(0)->max(), 9);
  EXPECT_EQ(written->Get(1)->max(), 9);
  EXPECT_EQ(written->Get(2)->max(), 4);
}

TEST_F(EmbeddedTest, RefusesWhatIsNotASchemaOrHoldsNoData) {
  std::string error;
  EXPECT_EQ(EmbeddedTunables::Create(world_, kFile, t::sample_data_schema(), t::sample_data_default().first(3),
                                     &changed_, error),
            nullptr);
  EXPECT_EQ(error, "no data");
  const std::byte garbage[16] = {};
  EXPECT_EQ(EmbeddedTunables::Create(world_, kFile, garbage, t::sample_data_default(), &changed_, error), nullptr);
  EXPECT_EQ(error, "not a binary schema");
  EXPECT_TRUE(world_.components.empty());
}

}  // namespace
}  // namespace kemlin::datareload
