#pragma once

// The first pass of every frame: clears "Visibility" to 0, "HDR" to transparent black and
// "SceneDepth" to depth 0, so the scene passes accumulate into clean targets.

#include <functional>
#include <string_view>

#include "engine/render/graph/api/pass_plan.h"

namespace kecs {
class world;
}

namespace kemlin::render {

// Creates the root entity "SceneClear" (order -1000, parallel recording, writes "HDR",
// "SceneDepth", "Visibility") with its record callback.
void CreateSceneClearPass(kecs::world& world, std::function<void(std::string_view)> breadcrumb);

// The record callback: the breadcrumb "scene clear", then the three clears of the bound
// targets found by exact name (a target missing this frame is skipped).
void RecordSceneClear(const graph::PassContext& context,
                      const std::function<void(std::string_view)>& breadcrumb);

}  // namespace kemlin::render
