#pragma once

// The commands module: the command log singleton with its type "intent", the seal that
// runs once per tick in PreSim, the state block that keeps the records still waiting for
// a seal in snapshots, and the verb table kept current from verbs.json.

namespace kecs {
class world;
}

namespace kemlin::commands {

class Commands {
 public:
  explicit Commands(kecs::world& world);
};

}  // namespace kemlin::commands
