#include "engine/matter/rigid/api/rigid_snapshot.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::matter::rigid {

void SaveRigidStore(const kecs::world& world, std::vector<serialize::StateChunk>& records) {
  const RigidStore* store = world.get<RigidStore>();
  const MatterTable* matters = world.get<MatterTable>();
  if (store == nullptr || matters == nullptr) return;
  SaveBricks(*store, *matters, records);
}

bool RestoreRigidStore(kecs::world& world, std::span<const serialize::StateChunk> records) {
  RigidStore* store = world.get_mut<RigidStore>();
  const MatterTable* matters = world.get<MatterTable>();
  if (store == nullptr || matters == nullptr) return false;
  return RestoreBricks(*store, *matters, records);
}

}  // namespace kemlin::matter::rigid
