// The tunables module's entry in the product table.

#include "engine/plugin/api/import.h"
#include "game/app/tunables/internal/module.h"

namespace kemlin::app::tunables {
namespace {

const plugin::ImportRegistration kRegistration("kemlin::app::tunables::Tunables",
                                               [](kecs::world& world) { world.import<Tunables>(); });

}  // namespace
}  // namespace kemlin::app::tunables
