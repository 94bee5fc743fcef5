#include "engine/io/plugin/io_module.h"

#include "engine/io/api/io.h"
#include "engine/io/internal/io_components.h"
#include "engine/plugin/api/import.h"
#include "engine/plugin/api/start.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::io {

IoModule::IoModule(kecs::world& world) {
  world.module<IoModule>();
  RegisterIoComponents(world);
  const IoSettings* set = world.get<IoSettings>();
  const IoSettings settings = set != nullptr ? *set : IoSettings{};
  IoServices services = StartIo(settings);
  if (services.reader == nullptr) {
    // The loader stops the start with this reason and the host logs it.
    plugin::SetStartError(world, services.start_error);
    return;
  }
  world.set(ReaderHandle{services.reader});
  world.set(Io{services.reader.get()});
  world.set(AssetsHandle{services.assets});
  world.set(AssetRoot{services.assets.get()});
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::io::IoModule",
                                               [](kecs::world& world) { world.import<IoModule>(); });

}  // namespace
}  // namespace kemlin::io
