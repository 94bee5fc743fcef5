#pragma once

// The renderer's runtime switches (`render.*` launch settings, each with its environment
// variable) and the decisions the renderer takes from them with its own settings and the
// GPU context's answers.

#include "engine/render/api/settings.h"
#include "engine/tune/api/launch_settings.h"

namespace kemlin::render {

// In declaration order: async compute, memory aliasing, poison transients, parallel
// record, ray tracing. Their environment variables are read when the program starts.
settings::Setting& AsyncComputeSetting();
settings::Setting& MemoryAliasingSetting();
settings::Setting& PoisonTransientsSetting();
settings::Setting& ParallelRecordSetting();
settings::Setting& RayTracingSetting();

// Reads the setting's environment variable when it is set: an accepted value becomes the
// setting's (source Launch); a refused one prints "<VAR>=<value>: ignored (<why>)" and the
// value stays. False when refused.
bool ApplySettingEnvironment(settings::Setting& setting);

bool UseAsyncCompute(const Settings& settings, bool context_has_compute_queue);
bool UseRayTracing(const Settings& settings, bool context_has_ray_tracing);
bool UseMemoryAliasing(const Settings& settings);
bool PoisonTransients();
// Read each render frame: the setting when it was set, else the renderer's own.
bool RecordInParallel(const Settings& settings);

}  // namespace kemlin::render
