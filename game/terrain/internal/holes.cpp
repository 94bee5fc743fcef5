#include <utility>

#include "game/terrain/api/terrain.h"
#include "game/terrain/internal/cooked_shapes.h"
#include "game/terrain/internal/slot_table.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain {

bool IsHole(HoleSpan holes, std::uint32_t sample) {
  if (sample >= static_cast<std::uint32_t>(worldgen::kChunkSampleCount) || sample / 64 >= holes.size()) return false;
  return ((holes[sample / 64] >> (sample % 64)) & 1u) != 0;
}

bool HoleMasks::Valid(const ChunkHoles& handle) const {
  return internal::SlotValid(masks, generations, handle.slot, handle.generation);
}

HoleSpan HoleMasks::Resolve(const ChunkHoles& handle) const {
  if (!Valid(handle)) return {};
  return HoleSpan(masks[handle.slot].data(), kHoleWords);
}

ChunkHoles HoleMasks::Add(const HoleMask& mask) {
  const auto [slot, generation] = internal::SlotStore(masks, generations, free, mask);
  return ChunkHoles{slot, generation};
}

void HoleMasks::Release(const ChunkHoles& handle) {
  internal::SlotRelease(masks, generations, free, handle.slot, handle.generation, [](HoleMask&) {});
}

HoleSpan ChunkHoleSpan(kecs::entity chunk) {
  const ChunkHoles* holes = chunk.get<ChunkHoles>();
  const HoleMasks* masks = chunk.world().get<HoleMasks>();
  if (holes == nullptr || masks == nullptr) return {};
  return masks->Resolve(*holes);
}

void internal::RegisterHoleTypes(const kecs::world& world) {
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<ChunkHoles>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<HoleMasks>(world)));
  if (!world.has<HoleMasks>()) world.set(HoleMasks{});
}

void SetChunkHoleMask(kecs::entity chunk, const HoleMask& mask) {
  const kecs::world world = chunk.world();
  if (!world.has<HoleMasks>()) {
    // Inside a system the set would wait for the merge and the pool below would be missing.
    const bool deferred = world.is_deferred();
    if (deferred) world.defer_suspend();
    internal::RegisterHoleTypes(world);
    if (deferred) world.defer_resume();
  }
  HoleMasks& masks = *world.get_mut<HoleMasks>();
  const ChunkHoles* current = chunk.get<ChunkHoles>();
  if (current != nullptr && masks.Valid(*current)) {
    const ChunkHoles same = *current;
    masks.masks[same.slot] = mask;
    chunk.set(same);
    return;
  }
  chunk.set(masks.Add(mask));
}

}  // namespace kemlin::terrain
