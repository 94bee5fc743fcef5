#pragma once

// The io module's world components: registration shared by start-up's ConfigureIo and the
// module constructor, so both give the components the same traits.

#include <memory>
#include <string>

#include "engine/io/api/io.h"

namespace kecs {
class world;
}

namespace kemlin::io {

// Module-private singletons that own what Io and AssetRoot point at.
struct ReaderHandle {
  std::shared_ptr<Reader> reader;
};
struct AssetsHandle {
  std::shared_ptr<AssetDir> dir;
};

// Registers IoSettings, Io, AssetRoot, ReaderHandle and AssetsHandle with their traits.
// Idempotent.
void RegisterIoComponents(kecs::world& world);

}  // namespace kemlin::io
