#pragma once

// World singleton: the player file of this run (UTF-8), where player preferences are
// saved with Registry::SaveValue; empty when the run has none. Local: never saved in
// snapshots or replicated.

#include <string>

namespace kemlin::tune {

struct PlayerFile {
  std::string path;
};

}  // namespace kemlin::tune
