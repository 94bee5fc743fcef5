// The tick graph module registers no import function of its own, so the products find it
// here. Importing it sets the TickRunner singleton the host runs its ticks through.

#include "engine/tick_graph/plugin/tick_graph_module.h"
#include "game/app/plugins/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::plugin {
namespace {

const ImportRegistration kRegistration("kemlin::tick_graph::TickGraphModule", [](kecs::world& world) {
  world.import<kemlin::tick_graph::TickGraphModule>();
});

}  // namespace
}  // namespace kemlin::plugin
