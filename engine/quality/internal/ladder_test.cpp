#include "engine/quality/internal/ladder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/text/api/text_file.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::quality {
namespace {

constexpr std::uint64_t kMb = 1024 * 1024;

render::GpuDeviceInfo Gpu(std::uint64_t megabytes, bool discrete, bool mesh, std::string name = {}) {
  render::GpuDeviceInfo gpu;
  gpu.video_memory = megabytes * kMb;
  gpu.discrete = discrete;
  gpu.mesh_shaders = mesh;
  gpu.gpu_name = std::move(name);
  return gpu;
}

TEST(LadderTest, BuiltInDataGivesTheStartTier) {
  struct Case {
    const char* name;
    render::GpuDeviceInfo gpu;
    Tier expected;
  };
  const Case cases[] = {
      {"1499 MB, nothing else", Gpu(1499, false, false), kLow},
      {"1500 MB integrated with mesh shaders", Gpu(1500, false, true), kMedium},
      {"1500 MB integrated without mesh shaders", Gpu(1500, false, false), kLow},
      {"1500 MB discrete without mesh shaders", Gpu(1500, true, false), kMedium},
      {"7999 MB discrete with mesh shaders", Gpu(7999, true, true), kHigh},
      {"8000 MB discrete with mesh shaders", Gpu(8000, true, true), kUltra},
      {"8000 MB discrete without mesh shaders", Gpu(8000, true, false), kHigh},
      {"the null device", Gpu(0, false, false, "null"), kLow},
      {"RTX 3050 in capitals", Gpu(8192, true, true, "NVIDIA GeForce RTX 3050 Laptop GPU"), kHigh},
      {"Radeon(TM) Graphics in mixed case", Gpu(2048, false, true, "AMD Radeon(tm) GRAPHICS"), kLow},
      {"GTX 1650 Ti", Gpu(4096, true, false, "NVIDIA GeForce GTX 1650 Ti"), kMedium},
      {"Iris(R) Xe with mesh shaders", Gpu(2048, false, true, "Intel(R) Iris(R) Xe Graphics"), kLow},
      {"an adapter the database does not know", Gpu(16384, true, true, "Some Future GPU"), kUltra},
  };
  for (const Case& c : cases) EXPECT_EQ(TierForGpu(c.gpu, *LadderData()), c.expected) << c.name;
  render::GpuDeviceInfo remainder = Gpu(1499, false, true);
  remainder.video_memory += kMb - 1;
  EXPECT_EQ(TierForGpu(remainder, *LadderData()), kLow) << "megabytes are whole";
}

// Builds a data buffer from rows {tier, min_vram_mb} and database entries.
std::vector<std::uint8_t> Build(const std::vector<std::pair<Tier, std::uint32_t>>& rows,
                                const std::vector<std::pair<std::string, Tier>>& gpus) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<ladder::TierSettings>> tiers;
  for (const auto& [tier, vram] : rows) {
    tiers.push_back(ladder::CreateTierSettings(builder, static_cast<config::Tier>(tier), vram));
  }
  std::vector<flatbuffers::Offset<ladder::GpuCeiling>> ceilings;
  for (const auto& [match, tier] : gpus) {
    ceilings.push_back(ladder::CreateGpuCeiling(builder, builder.CreateString(match), static_cast<config::Tier>(tier)));
  }
  builder.Finish(ladder::CreateQuality(builder, builder.CreateVector(tiers),
                                       gpus.empty() ? 0 : builder.CreateVector(ceilings)));
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

TEST(LadderTest, DatabaseCeilingsAndMissingRows) {
  const auto read = [](const std::vector<std::uint8_t>& bytes) { return flatbuffers::GetRoot<ladder::Quality>(bytes.data()); };
  const auto everyone = Build({{kLow, 0}, {kHigh, 0}}, {{"", kMedium}});
  EXPECT_EQ(TierForGpu(Gpu(0, false, false, "anything"), *read(everyone)), kMedium) << "an empty match caps all";
  EXPECT_EQ(TierForGpu(Gpu(0, false, false), *read(everyone)), kHigh) << "features alone: no database";

  const auto floor = Build({{kMedium, 0}, {kUltra, 0}}, {{"weak", kLow}});
  EXPECT_EQ(TierForGpu(Gpu(0, false, false, "a Weak one"), *read(floor)), kMedium)
      << "a ceiling is raised to the lowest row";

  const auto none = Build({{kHigh, 5000}, {kMedium, 3000}}, {});
  EXPECT_EQ(TierForGpu(Gpu(10, false, false), *read(none)), kMedium) << "nothing qualifies: the lowest row";

  const auto first = Build({{kLow, 0}, {kUltra, 0}}, {{"gtx", kLow}, {"gtx 1650", kHigh}});
  EXPECT_EQ(TierForGpu(Gpu(0, false, false, "GTX 1650"), *read(first)), kLow) << "the first match decides";
}

class StartTierTest : public ::testing::Test {
 protected:
  void Remember(const std::string& text) { ASSERT_EQ(text::WriteTextFileReplacing(path_, text), ""); }
  testkit::TempFolder temp_{"kemlin-start-tier-"};
  const std::string path_ = temp_.File("quality.txt");
};

TEST_F(StartTierTest, RememberedTiersAreCappedByTheFeatures) {
  // 8000 MB discrete without mesh shaders: features allow high; the database says medium.
  const render::GpuDeviceInfo gpu = Gpu(8000, true, false, "NVIDIA GeForce GTX 1660 SUPER");
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    Tier chosen;
    bool remembered;
  };
  const Case cases[] = {
      {"no file", "", kMedium, false},
      {"ultra remembered: high", "gpu=NVIDIA GeForce GTX 1660 SUPER\ntier=ultra\n", kHigh, true},
      {"low remembered", "gpu=NVIDIA GeForce GTX 1660 SUPER\r\ntier=low\r\n", kLow, true},
      {"the same tier: no line", "gpu=NVIDIA GeForce GTX 1660 SUPER\ntier=medium\n", kMedium, false},
      {"another adapter", "gpu=nvidia geforce gtx 1660 super\ntier=high\n", kMedium, false},
      {"a capitalised tier", "gpu=NVIDIA GeForce GTX 1660 SUPER\ntier=High\n", kMedium, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    if (!c.file.empty()) Remember(c.file);
    Learning learning;
    const StartTier start = ChooseStartTier(gpu, *LadderData(), path_, learning);
    EXPECT_EQ(start.chosen, c.chosen) << c.name;
    EXPECT_EQ(start.full, kMedium) << c.name;
    EXPECT_EQ(start.remembered, c.remembered) << c.name;
    EXPECT_EQ(learning.features_tier, kHigh) << c.name;
    EXPECT_EQ(learning.gpu, gpu.gpu_name) << c.name;
    EXPECT_EQ(learning.path, path_) << c.name;
  }
}

TEST_F(StartTierTest, TheNullDeviceStaysLowAndLeavesTheFileAlone) {
  const std::string text = "gpu=null\r\ntier=ultra\r\n";
  Remember(text);
  render::GpuDeviceInfo null_device;
  null_device.backend = 4;
  null_device.gpu_name = "null";
  Learning learning;
  const StartTier start = ChooseStartTier(null_device, *LadderData(), path_, learning);
  EXPECT_EQ(start.chosen, kLow);
  EXPECT_FALSE(start.remembered) << "capped back to the tier it had";
  EXPECT_EQ(text::ReadTextFile(path_), text);
}

}  // namespace
}  // namespace kemlin::quality
