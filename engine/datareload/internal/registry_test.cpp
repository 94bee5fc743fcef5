#include "engine/datareload/api/data_binding.h"

#include "engine/datareload/tests/testdata/quality_data_file.h"
#include "engine/datareload/tests/testdata/sample_data_file.h"
#include "engine/datareload/tests/testdata/sample_embedded.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kemlin::datareload {
namespace {

namespace t = kemlin::datareload::test;

// Apply functions of data files do not touch the world; these tests have none.
World& NoWorld() {
  alignas(16) static unsigned char storage[16];
  return *reinterpret_cast<World*>(storage);
}

template <typename Registry>
const DataFileRegistration* Find(const Registry& registry, std::string_view json_path) {
  for (std::size_t i = 0; i < registry.count; ++i)
    if (json_path == registry.entries[i].json_path) return &registry.entries[i];
  return nullptr;
}

template <typename Build>
std::vector<std::uint8_t> Buffer(Build build) {
  flatbuffers::FlatBufferBuilder builder;
  build(builder);
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

std::string Apply(const DataFileRegistration& entry, const std::vector<std::uint8_t>& bytes) {
  return entry.apply(NoWorld(), std::as_bytes(std::span(bytes)));
}

TEST(DataFileRegistry, DeclaredFileIsRegisteredWithItsBuiltInData) {
  const DataFileRegistration* entry = Find(GetDataFileRegistry(), "engine/datareload/tests/testdata/sample.json");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->fbs_path, "engine/datareload/tests/testdata/sample.fbs");
  EXPECT_EQ(entry->data, t::sample_data_default().data());
  EXPECT_EQ(entry->data_size, t::sample_data_default().size());
  EXPECT_EQ(std::memcmp(entry->schema + 4, "BFBS", 4), 0);
  // The accessor's data is the process's and may have been replaced; the default is fixed.
  EXPECT_EQ(VerifiedRoot<t::Sample>(t::sample_data_default())->speed(), 2.0f);
  EXPECT_EQ(Find(GetDataFileRegistry(), "engine/datareload/tests/testdata/quality.json"), nullptr);
  EXPECT_NE(Find(GetQualityFileRegistry(), "engine/datareload/tests/testdata/quality.json"), nullptr);
}

TEST(DataFileRegistry, ApplyRefusesBadDataAndKeepsEveryRootReadable) {
  const DataFileRegistration& entry = *Find(GetDataFileRegistry(), "engine/datareload/tests/testdata/sample.json");
  const t::Sample* first = t::SampleData();
  const float first_speed = first->speed();
  const std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Apply(entry, {}), "empty file");
  EXPECT_EQ(Apply(entry, garbage), "not a valid buffer of the schema");
  EXPECT_EQ(t::SampleData(), first);

  const auto with_speed = [](float speed) {
    return Buffer([speed](flatbuffers::FlatBufferBuilder& b) {
      t::SampleBuilder sample(b);
      sample.add_speed(speed);
      t::FinishSampleBuffer(b, sample.Finish());
    });
  };
  EXPECT_EQ(Apply(entry, with_speed(7.0f)), "");
  const t::Sample* second = t::SampleData();
  EXPECT_EQ(second->speed(), 7.0f);
  EXPECT_EQ(Apply(entry, with_speed(9.0f)), "");
  EXPECT_EQ(t::SampleData()->speed(), 9.0f);
  // Roots handed out earlier still read their own data.
  EXPECT_EQ(first->speed(), first_speed);
  EXPECT_EQ(second->speed(), 7.0f);
}

TEST(QualityFileRegistry, ApplyRefusesFilesWithoutTiers) {
  const DataFileRegistration& entry = *Find(GetQualityFileRegistry(), "engine/datareload/tests/testdata/quality.json");
  const t::Quality* before = t::QualityData();
  const auto absent = Buffer([](flatbuffers::FlatBufferBuilder& b) {
    t::QualityBuilder quality(b);
    b.Finish(quality.Finish());
  });
  const auto empty = Buffer([](flatbuffers::FlatBufferBuilder& b) {
    b.Finish(t::CreateQuality(b, b.CreateVector(std::vector<flatbuffers::Offset<t::Row>>{})));
  });
  EXPECT_EQ(Apply(entry, absent), "no tiers");
  EXPECT_EQ(Apply(entry, empty), "no tiers");
  EXPECT_EQ(t::QualityData(), before);
}

TEST(FindTierRow, PicksTheHighestTierNotAboveElseTheLowestAbove) {
  struct Case {
    std::vector<int> tiers;  // -1: a row without a tier field
    std::uint8_t asked;
    std::size_t row;  // index of the expected row
  };
  const Case cases[] = {
      {{0, 2}, 1, 0}, {{0, 2}, 3, 1}, {{2, 3}, 0, 0}, {{1, 1}, 1, 0}, {{-1, 2}, 1, 0},
      {{3, 1, 2}, 2, 2}, {{3, 2, 2}, 0, 1},
  };
  for (const Case& c : cases) {
    const auto bytes = Buffer([&c](flatbuffers::FlatBufferBuilder& b) {
      std::vector<flatbuffers::Offset<t::Row>> rows;
      for (std::size_t i = 0; i < c.tiers.size(); ++i) {
        t::RowBuilder row(b);
        if (c.tiers[i] >= 0) row.add_tier(static_cast<std::uint8_t>(c.tiers[i]));
        row.add_value(static_cast<int>(i));
        rows.push_back(row.Finish());
      }
      b.Finish(t::CreateQuality(b, b.CreateVector(rows)));
    });
    const t::Row* row = FindTierRow<t::Row>(t::GetQuality(bytes.data()), c.asked);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(static_cast<std::size_t>(row->value()), c.row) << "asked " << int(c.asked);
  }
}

TEST(DataFileRegistryDeathTest, FullOrClosedRegistryAbortsNamingTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const DataFileRegistration late{"engine/late/internal/late.json", "engine/late/internal/late.fbs"};
  EXPECT_DEATH(
      {
        GetDataFileRegistry().closed = true;
        RegisterDataFile(late);
      },
      "data reload: engine/late/internal/late.json cannot be registered: the data-file registry is closed");
  EXPECT_DEATH(
      {
        while (GetDataFileRegistry().count < DataFileRegistry::kCapacity) RegisterDataFile(late);
        RegisterDataFile(late);
      },
      "registry is full");
  EXPECT_DEATH(
      {
        while (GetQualityFileRegistry().count < QualityFileRegistry::kCapacity) RegisterQualityFile(late);
        RegisterQualityFile(late);
      },
      "the quality-file registry is full");
}

}  // namespace
}  // namespace kemlin::datareload
