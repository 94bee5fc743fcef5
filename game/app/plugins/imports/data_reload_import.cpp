// The data reload module registers no import function of its own, so the products find
// it here. Its entry provides no service; importing it watches the registered data files.

#include "engine/datareload/api/data_reload.h"
#include "game/app/plugins/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::plugin {
namespace {

const ImportRegistration kRegistration("kemlin::datareload::DataReloadModule", [](kecs::world& world) {
  world.import<kemlin::datareload::DataReloadModule>();
});

}  // namespace
}  // namespace kemlin::plugin
