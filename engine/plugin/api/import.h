#pragma once

// How a module's plugin library makes its module type importable: one registration at
// static initialisation, keyed by the type's full path as the manifests name it
// ("kemlin::anim::AnimModule"). The game's product table looks the functions up here.

#include <string_view>

namespace kecs {
class world;
}

namespace kemlin::plugin {

// Imports one module type into the world: constructs the module once, does nothing when
// the world has it already.
using ImportFunction = void (*)(kecs::world& world);

class ImportRegistration {
 public:
  // Registering one module type twice is broken built-in data and aborts.
  ImportRegistration(std::string_view module, ImportFunction import);
};

// The registered import function of a module type, or null.
ImportFunction FindImport(std::string_view module);

}  // namespace kemlin::plugin
