// The tools module's entry in the product table.

#include "engine/plugin/api/import.h"
#include "game/app/tools/internal/run_tools.h"

namespace kemlin::app::tools {
namespace {

const plugin::ImportRegistration kRegistration("kemlin::app::tools::RunTools",
                                               [](kecs::world& world) { world.import<RunTools>(); });

}  // namespace
}  // namespace kemlin::app::tools
