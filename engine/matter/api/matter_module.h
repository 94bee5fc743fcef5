#pragma once

// The matter module: owns MatterTable, SourceRef and ExchangeLedger, compiles the matter
// data at import and after each accepted reload ("MatterRefresh", PreSim), and seals the
// ledger once per tick ("MatterExchangeSeal", PostSim).

#include "engine/matter/api/matter_table.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::matter {

class Matter {
 public:
  explicit Matter(kecs::world& world);
};

// Brings `table` up to the published matter data: compiles a root it has not seen, logs a
// refusal (keeping the last good records) or a recovery.
void Refresh(MatterTable& table);

}  // namespace kemlin::matter
