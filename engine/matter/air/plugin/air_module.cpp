#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/air/api/air.h"
#include "engine/matter/air/api/air_store.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/api/source.h"
#include "engine/plugin/api/import.h"
#include "engine/serialize/api/ecs_state.h"

namespace kemlin::matter::air {
namespace {

constexpr std::uint64_t kCounterKey = ~std::uint64_t{0};

template <class T>
void RegisterSingleton(kecs::world& world, T value) {
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world)));
  if (!world.has<T>()) world.set(std::move(value));
}

void SaveBlock(const kecs::world& world, std::vector<serialize::StateChunk>& chunks) {
  const AirWorld* air = world.get<AirWorld>();
  const MatterTable* table = world.get<MatterTable>();
  if (air == nullptr || table == nullptr || air->store == nullptr) return;
  std::vector<serialize::StateChunk> records;
  SaveCells(*air->store, *table, records);
  if (records.empty()) return;
  for (serialize::StateChunk& record : records) chunks.push_back(std::move(record));
  serialize::StateChunk counter;
  counter.key = kCounterKey;
  for (int i = 0; i < 8; ++i) counter.bytes.push_back(static_cast<std::uint8_t>(air->ticks >> (8 * i)));
  chunks.push_back(std::move(counter));
}

bool RestoreBlock(kecs::world& world, std::span<const serialize::StateChunk> chunks) {
  AirWorld* air = world.get_mut<AirWorld>();
  const MatterTable* table = world.get<MatterTable>();
  if (air == nullptr || table == nullptr) return false;
  if (air->store == nullptr) air->store = std::make_shared<AirStore>();
  air->ticks = 0;
  std::vector<serialize::StateChunk> cells;
  for (const serialize::StateChunk& chunk : chunks) {
    if (chunk.key != kCounterKey) {
      cells.push_back(chunk);
      continue;
    }
    if (chunk.bytes.size() != 8) return false;
    std::uint64_t ticks = 0;
    for (int i = 0; i < 8; ++i) ticks |= static_cast<std::uint64_t>(chunk.bytes[i]) << (8 * i);
    air->ticks = ticks;
  }
  return RestoreCells(*air->store, *table, cells);
}

}  // namespace

Air::Air(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Air>();
  RegisterSingleton(world, AirStores{});
  RegisterSingleton(world, AirInbox{});
  RegisterSingleton(world, AirOutbox{});
  RegisterSingleton(world, AirWeather{});
  RegisterSingleton(world, AirStats{});
  RegisterSingleton(world, AirWorld{std::make_shared<AirStore>(), 0});
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<MatterTable>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<SourceRef>(world)));

  serialize::StateStore block;
  block.name = "kemlin::matter::air::Cells";
  block.persistent = true;
  block.save = SaveBlock;
  block.restore = RestoreBlock;
  serialize::AddStateStore(world, std::move(block));

  const kecs::entity step = ecs::SystemKind<ecs::phase::Sim>(world.system("AirStep")).run([](kecs::iter& it) {
    while (it.next()) {
    }
    StepAir(it.world());
  });
  ecs::SystemWrites<AirWorld>(step);
  ecs::SystemWrites<AirInbox>(step);
  ecs::SystemWrites<AirOutbox>(step);
  ecs::SystemWrites<AirStats>(step);
  ecs::SystemReads<MatterTable>(step);
  ecs::SystemReads<SourceRef>(step);
  ecs::SystemReads<AirWeather>(step);
  ecs::SystemReads<AirStores>(step);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::matter::air::Air",
                                               [](kecs::world& world) { world.import<Air>(); });

}  // namespace
}  // namespace kemlin::matter::air
