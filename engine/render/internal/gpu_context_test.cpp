#include "engine/render/internal/gpu_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/render/api/settings.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::render {
namespace {

TEST(GpuBackendTest, ParsesTheFiveExactNames) {
  const std::pair<const char*, std::optional<GpuBackend>> cases[] = {
      {"auto", 0}, {"d3d12", 1}, {"vulkan", 2}, {"warp", 3}, {"null", 4},
      {"Vulkan", {}}, {"NULL", {}}, {"", {}}, {" null", {}}, {"vulkan ", {}}, {"d3d1", {}}, {"metal", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseGpuBackend(text), expected) << text;
  EXPECT_EQ(GpuBackendName(2), "vulkan");
  EXPECT_EQ(GpuBackendName(5), "?");
}

// Records which factories ran and succeeds only where told to.
struct Factories {
  std::vector<std::string> tried;
  bool d3d12_works = false;
  GpuContextDesc last;
  ContextFactory D3d12() {
    return [this](const GpuContextDesc& desc, std::string* error) -> std::unique_ptr<GpuContext> {
      tried.push_back("d3d12");
      last = desc;
      if (!d3d12_works && error != nullptr) *error = "d3d12: no adapter";
      return nullptr;
    };
  }
  ContextFactory Vulkan() {
    return [this](const GpuContextDesc& desc, std::string* error) -> std::unique_ptr<GpuContext> {
      tried.push_back("vulkan");
      last = desc;
      if (error != nullptr) *error = "vulkan: no device";
      return nullptr;
    };
  }
};

TEST(GpuContextTest, BackendChoiceFallsBackOnlyUnderAuto) {
  struct Case {
    GpuBackend backend;
    std::vector<std::string> tried;
    std::uint8_t used;
    std::string error;
    bool fallback_line;
  };
  const Case cases[] = {
      {kBackendAuto, {"d3d12", "vulkan"}, 2, "vulkan: no device", true},
      {kBackendD3d12, {"d3d12"}, 1, "d3d12: no adapter", false},
      {kBackendWarp, {"d3d12"}, 1, "d3d12: no adapter", false},
      {kBackendVulkan, {"vulkan"}, 2, "vulkan: no device", false},
  };
  for (const Case& c : cases) {
    Factories factories;
    Settings settings;
    settings.backend = c.backend;
    std::uint8_t used = 0;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ChooseGpuContext(settings, used, &error, factories.D3d12(), factories.Vulkan()), nullptr);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(factories.tried, c.tried) << int{c.backend};
    EXPECT_EQ(used, c.used) << int{c.backend};
    EXPECT_EQ(error, c.error) << int{c.backend};
    EXPECT_EQ(printed, c.fallback_line ? "render: d3d12: no adapter; falling back to Vulkan\n" : "")
        << int{c.backend};
  }
}

TEST(GpuContextTest, TheRealDirect3dFactoryIsNotBuiltHere) {
  std::string error;
  EXPECT_EQ(CreateD3d12Context({}, &error), nullptr);
  EXPECT_EQ(error, "d3d12: not built on this platform");
}

TEST(GpuContextTest, DescriptionComesFromTheSettings) {
  const testkit::ScopedEnv no_validation("KEMLIN_GPU_VALIDATION", std::nullopt);
  Settings settings;
  settings.backend = kBackendWarp;
  settings.native_window = {2, 11, 22};
  settings.width = 640;
  settings.height = 480;
  settings.gpu_timing = true;
  settings.context_options.vsync = false;
  settings.context_options.peak_nits = 1000.0f;
  GpuContextDesc desc = ContextDescFromSettings(settings);
  EXPECT_EQ(desc.window.system, 2u);
  EXPECT_EQ(desc.window.connection, 11u);
  EXPECT_EQ(desc.window.window, 22u);
  EXPECT_EQ(desc.width, 640);
  EXPECT_EQ(desc.height, 480);
  EXPECT_TRUE(desc.warp);
  EXPECT_TRUE(desc.count_commands);
  EXPECT_FALSE(desc.vsync);
  EXPECT_EQ(desc.peak_nits, 1000.0f);
  EXPECT_FALSE(desc.validation);
  EXPECT_TRUE(desc.text.empty());

  settings.context_window = false;
  EXPECT_EQ(ContextDescFromSettings(settings).window.system, 0u) << "no window handed to the context";
  {
    const testkit::ScopedEnv validation("KEMLIN_GPU_VALIDATION", "");
    EXPECT_TRUE(ContextDescFromSettings(settings).validation) << "set to anything, even empty";
  }
  settings.gpu_validation = true;
  EXPECT_TRUE(ContextDescFromSettings(settings).validation);
}

}  // namespace
}  // namespace kemlin::render
