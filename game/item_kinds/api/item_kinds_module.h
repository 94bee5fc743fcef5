#pragma once

// The item kinds: provides kemlin::items::ItemKindTable, empty until an items data file
// exists.

#include "libs/kecs/api/kecs.h"

namespace kemlin::item_kinds {

class ItemKinds {
 public:
  explicit ItemKinds(kecs::world& world);
};

}  // namespace kemlin::item_kinds
