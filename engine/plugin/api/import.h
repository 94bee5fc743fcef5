#pragma once

// How a module's plugin library hands the product table the import function of its
// module type: one registration at static initialisation, keyed by the type's full path
// as the manifests name it ("kemlin::anim::AnimModule").

#include "game/app/plugins/api/product.h"

#include <string_view>
#include <vector>

namespace kemlin::plugin {

class ImportRegistration {
 public:
  // Registering one module type twice is broken built-in data and aborts.
  ImportRegistration(std::string_view module, ImportFunction import);
};

// The registered import function of a module type, or null.
ImportFunction FindImport(std::string_view module);

// The module types of a product's entries that have no import function registered, in
// manifest order: the modules this program was linked without.
std::vector<std::string_view> ModulesWithoutImport(const Product& product);

}  // namespace kemlin::plugin
