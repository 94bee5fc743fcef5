#include "engine/render/internal/renderer_settings.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "engine/render/internal/gpu_context.h"

namespace kemlin::render {
namespace {

// A launch setting whose environment variable is read as soon as it exists.
struct EnvSetting {
  EnvSetting(const char* key, const char* env, const char* description, std::int64_t value)
      : setting(key, env, description, settings::Kind::Flag, {}, value) {
    ApplySettingEnvironment(setting);
  }
  settings::Setting setting;
};

EnvSetting g_async_compute("render.async_compute", "KEMLIN_ASYNC_COMPUTE",
                           "Runs AsyncCompute passes on a compute queue where the GPU has one (0: graphics queue).",
                           1);
EnvSetting g_memory_aliasing("render.memory_aliasing", "KEMLIN_MEMORY_ALIASING",
                             "Transient render targets share memory when their lifetimes do not overlap.", 1);
EnvSetting g_poison_transients(
    "render.poison_transients", "KEMLIN_POISON_TRANSIENTS",
    "Test mode: overwrites each shared transient with garbage after its last declared use.", 0);
EnvSetting g_parallel_record("render.parallel_record", "KEMLIN_PARALLEL_RECORD",
                             "Records render passes on the job workers (unset: the renderer's own setting).", 0);
EnvSetting g_ray_tracing(
    "render.ray_tracing", "KEMLIN_RAY_TRACING",
    "Builds acceleration structures and traces rays where the GPU can (0: never, as without).", 1);

}  // namespace

settings::Setting& AsyncComputeSetting() { return g_async_compute.setting; }
settings::Setting& MemoryAliasingSetting() { return g_memory_aliasing.setting; }
settings::Setting& PoisonTransientsSetting() { return g_poison_transients.setting; }
settings::Setting& ParallelRecordSetting() { return g_parallel_record.setting; }
settings::Setting& RayTracingSetting() { return g_ray_tracing.setting; }

bool ApplySettingEnvironment(settings::Setting& setting) {
  if (setting.env.empty()) return true;
  const char* value = std::getenv(setting.env.c_str());
  if (value == nullptr) return true;
  const std::int64_t kept = setting.value;
  const std::string reason = settings::ParseSettingValue(setting, value);
  if (!reason.empty()) {
    setting.value = kept;
    PrintLine(fmt::format("{}={}: ignored ({})", setting.env, value, reason));
    return false;
  }
  setting.source = settings::Source::Launch;
  return true;
}

bool UseAsyncCompute(const Settings& settings, bool context_has_compute_queue) {
  return settings.async_compute && context_has_compute_queue && AsyncComputeSetting().value != 0;
}

bool UseRayTracing(const Settings& settings, bool context_has_ray_tracing) {
  return settings.ray_tracing && RayTracingSetting().value != 0 && context_has_ray_tracing;
}

bool UseMemoryAliasing(const Settings& settings) {
  return settings.memory_aliasing && MemoryAliasingSetting().value != 0;
}

bool PoisonTransients() { return PoisonTransientsSetting().value != 0; }

bool RecordInParallel(const Settings& settings) {
  const settings::Setting& setting = ParallelRecordSetting();
  if (setting.source != settings::Source::Default) return setting.value != 0;
  return settings.parallel_record;
}

}  // namespace kemlin::render
