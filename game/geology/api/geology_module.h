#pragma once

// The geology module: owns the world's compiled geology rules (GeologyTable, recompiled by
// "GeologyRefresh" when geology.json publishes new data) and makes geology the world's matter
// source ("GeologySource" rebinds kemlin::matter::SourceRef whenever the rules, the matter
// table or the world seed change). Both systems run in PreSim.

#include "game/geology/api/geology_table.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::geology {

class Geology {
 public:
  explicit Geology(kecs::world& world);
};

// Brings `table` up to the published geology data: compiles a root it has not seen, logs a
// refusal (keeping the last good rules) or a recovery.
void Refresh(GeologyTable& table);

}  // namespace kemlin::geology
