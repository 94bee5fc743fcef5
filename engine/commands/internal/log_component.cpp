#include "engine/commands/api/command_log.h"
#include "engine/commands/internal/log_state.h"
#include "engine/ecs/api/traits.h"
#include "engine/serialize/api/ecs_state.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::commands {
namespace {

void SaveLog(const kecs::world& world, std::vector<serialize::StateChunk>& chunks) {
  const CommandLog* log = world.get<CommandLog>();
  if (log == nullptr) return;
  chunks.push_back(serialize::StateChunk{0, EncodeLogState(*log)});
}

// Refuses the block (false, log unchanged) when it is missing, malformed or names a type
// this run has not registered.
bool RestoreLog(kecs::world& world, std::span<const serialize::StateChunk> chunks) {
  CommandLog* log = world.get_mut<CommandLog>();
  if (log == nullptr || chunks.size() != 1 || chunks[0].key != 0) return false;
  std::uint32_t tick = 0;
  std::vector<CommandRecord> pending;
  if (!DecodeLogState(chunks[0].bytes, *log, tick, pending).empty()) return false;
  log->tick = tick;
  log->pending = std::move(pending);
  // The last seal's records belong to the state left behind.
  log->sealed.clear();
  return true;
}

}  // namespace

void EnsureCommandLog(kecs::world& world) {
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CommandLog>(world)));
  if (!world.has<CommandLog>()) world.set(CommandLog{});
  serialize::StateStore store;
  store.name = kLogStateBlock;
  store.persistent = true;
  store.replicated = false;
  store.save = SaveLog;
  store.restore = RestoreLog;
  serialize::AddStateStore(world, std::move(store));
}

}  // namespace kemlin::commands
