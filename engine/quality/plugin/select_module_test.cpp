#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/quality/api/auto_quality.h"
#include "engine/quality/api/select.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/services.h"
#include "engine/text/api/text_file.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::quality {
namespace {

namespace fs = std::filesystem;

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "KemlinData");
  }

  // A world with the null renderer published, as a --gpu=null run has.
  void WithNullDevice(kecs::world& world) {
    render::Settings settings;
    settings.backend = render::kBackendNull;
    world.set(settings);
    world.set(render::Backends{&render::CreateRenderer});
    testing::internal::CaptureStderr();
    world.import<render::RenderModule>();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(world.get<render::DeviceService>(), nullptr);
  }
  std::string MemoryFile() const { return (dir_ / "KemlinData" / "quality.txt").string(); }

  testkit::TempFolder temp_{"kemlin-select-"};
  const fs::path dir_ = temp_.path();
  testkit::ScopedEnv local_app_data_{"LOCALAPPDATA", dir_.string()};
};

TEST_F(SelectTest, NullDeviceStartsLowWhateverTheFileRemembers) {
  const std::string text = "gpu=null\r\ntier=ultra\r\n";
  ASSERT_EQ(text::WriteTextFileReplacing(MemoryFile(), text), "");
  kecs::world world;
  WithNullDevice(world);
  world.set(TierMemory{});
  std::vector<Tier> followed;
  FollowTier(world, "Early", [&](Tier tier) { followed.push_back(tier); });
  world.import<Select>();
  ASSERT_NE(world.get<ActiveTier>(), nullptr);
  EXPECT_EQ(world.get<ActiveTier>()->tier, kLow);
  EXPECT_EQ(followed, std::vector<Tier>{kLow}) << "a module imported before gets the tier when it is set";
  EXPECT_EQ(text::ReadTextFile(MemoryFile()), text);
  EXPECT_NE(world.lookup("::kemlin::quality::Select::QualityAutoShed").id(), 0u) << "a device: auto quality runs";
  ASSERT_NE(world.get<AutoQuality>(), nullptr);
  EXPECT_TRUE(world.get<AutoQuality>()->enabled);
}

TEST_F(SelectTest, ForcedTierWinsAndNoDeviceChoosesNothing) {
  {
    kecs::world world;
    WithNullDevice(world);
    world.set(ForcedTier{kHigh});
    world.import<Select>();
    ASSERT_NE(world.get<ActiveTier>(), nullptr);
    EXPECT_EQ(world.get<ActiveTier>()->tier, kHigh);
  }
  {
    kecs::world world;
    world.set(ForcedTier{kMedium});
    world.import<Select>();
    ASSERT_NE(world.get<ActiveTier>(), nullptr);
    EXPECT_EQ(world.get<ActiveTier>()->tier, kMedium) << "forced even without a device";
    EXPECT_EQ(world.lookup("::kemlin::quality::Select::QualityAutoShed").id(), 0u) << "no device: no auto quality";
  }
  {
    kecs::world world;
    world.import<Select>();
    EXPECT_EQ(world.get<ActiveTier>(), nullptr) << "no device, nothing forced: no tier";
  }
  {
    kecs::world world;
    WithNullDevice(world);
    world.set(ActiveTier{kUltra});
    world.import<Select>();
    EXPECT_EQ(world.get<ActiveTier>()->tier, kUltra) << "a tier set by someone else stays";
  }
}

}  // namespace
}  // namespace kemlin::quality
