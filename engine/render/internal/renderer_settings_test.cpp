#include "engine/render/internal/renderer_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "libs/testkit/api/testkit.h"

namespace kemlin::render {
namespace {

// Puts a setting back as the program found it.
struct Restore {
  explicit Restore(settings::Setting& s) : setting(s), value(s.value), source(s.source) {}
  ~Restore() {
    setting.value = value;
    setting.source = source;
  }
  settings::Setting& setting;
  std::int64_t value;
  settings::Source source;
};

TEST(RendererSettings, AreDeclaredInOrderWithTheirVariables) {
  const std::array<settings::Setting*, 5> all{&AsyncComputeSetting(), &MemoryAliasingSetting(),
                                              &PoisonTransientsSetting(), &ParallelRecordSetting(),
                                              &RayTracingSetting()};
  const std::array<const char*, 5> keys{"render.async_compute", "render.memory_aliasing",
                                        "render.poison_transients", "render.parallel_record", "render.ray_tracing"};
  const std::array<const char*, 5> envs{"KEMLIN_ASYNC_COMPUTE", "KEMLIN_MEMORY_ALIASING", "KEMLIN_POISON_TRANSIENTS",
                                        "KEMLIN_PARALLEL_RECORD", "KEMLIN_RAY_TRACING"};
  const std::array<std::int64_t, 5> defaults{1, 1, 0, 0, 1};
  std::size_t last = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->key, keys[i]);
    EXPECT_EQ(all[i]->env, envs[i]);
    EXPECT_EQ(all[i]->default_value, defaults[i]);
    EXPECT_EQ(all[i]->kind, settings::Kind::Flag);
    EXPECT_EQ(settings::Find(keys[i]), all[i]);
    // Declared in this order: they appear in the process list in it.
    const auto& list = settings::All();
    const std::size_t at = static_cast<std::size_t>(std::find(list.begin(), list.end(), all[i]) - list.begin());
    if (i > 0) {
      EXPECT_GT(at, last);
    }
    last = at;
  }
}

TEST(RendererSettings, EnvironmentValuesAreReadOrRefusedWithTheirLine) {
  settings::Setting& ray = RayTracingSetting();
  Restore restore(ray);
  ray.value = 1;
  ray.source = settings::Source::Default;
  {
    testkit::ScopedEnv env("KEMLIN_RAY_TRACING", "yes");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ApplySettingEnvironment(ray));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "KEMLIN_RAY_TRACING=yes: ignored (expected true or false)\n");
    EXPECT_EQ(ray.value, 1);
    EXPECT_EQ(ray.source, settings::Source::Default);
  }
  Settings s;
  EXPECT_TRUE(UseRayTracing(s, true));
  {
    testkit::ScopedEnv env("KEMLIN_RAY_TRACING", "0");
    EXPECT_TRUE(ApplySettingEnvironment(ray));
    EXPECT_EQ(ray.source, settings::Source::Launch);
  }
  EXPECT_FALSE(UseRayTracing(s, true));
  ray.value = 1;
  EXPECT_FALSE(UseRayTracing(s, false));
  s.ray_tracing = false;
  EXPECT_FALSE(UseRayTracing(s, true));
}

TEST(RendererSettings, SwitchesCombineWithTheRendererSettingsAndTheContext) {
  Restore async(AsyncComputeSetting());
  Restore aliasing(MemoryAliasingSetting());
  Restore parallel(ParallelRecordSetting());
  Settings s;
  AsyncComputeSetting().value = 1;
  EXPECT_FALSE(UseAsyncCompute(s, false));  // no compute queue: the graphics queue
  EXPECT_TRUE(UseAsyncCompute(s, true));
  s.async_compute = false;
  EXPECT_FALSE(UseAsyncCompute(s, true));

  MemoryAliasingSetting().value = 1;
  EXPECT_TRUE(UseMemoryAliasing(s));
  MemoryAliasingSetting().value = 0;
  EXPECT_FALSE(UseMemoryAliasing(s));

  // Never set: the renderer's own setting decides; once set, the setting does.
  ParallelRecordSetting().source = settings::Source::Default;
  ParallelRecordSetting().value = 0;
  s.parallel_record = true;
  EXPECT_TRUE(RecordInParallel(s));
  {
    testkit::ScopedEnv env("KEMLIN_PARALLEL_RECORD", "0");
    EXPECT_TRUE(ApplySettingEnvironment(ParallelRecordSetting()));
  }
  EXPECT_FALSE(RecordInParallel(s));
  ParallelRecordSetting().value = 1;
  s.parallel_record = false;
  EXPECT_TRUE(RecordInParallel(s));
}

}  // namespace
}  // namespace kemlin::render
