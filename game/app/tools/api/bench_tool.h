#pragma once

// The bench tool as the loop sees it, for programs that drive it outside the tools module.

#include <memory>

#include "game/app/api/launch.h"
#include "game/app/api/loop.h"

namespace kecs {
class world;
}

namespace kemlin::app::tools {

// The tool that `--bench=` installs, writing its report to launch.bench when it finishes.
std::shared_ptr<loop::Tool> MakeBenchTool(const kecs::world& world, const Launch& launch);

}  // namespace kemlin::app::tools
