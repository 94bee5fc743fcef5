#pragma once

// The least of items: what an item is ({kind, count}), who holds it, the requests that
// take and release items, and the module that applies them ("ItemsApply") and keeps held
// items at their holders ("ItemsFollowHolder").

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/traits.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::items {

// An item: `kind` is the 64-bit FNV-1a hash of the kind's name (the key in ItemKindTable).
struct Item {
  std::uint64_t kind = 0;
  std::uint32_t count = 0;

  static constexpr std::array<ecs::MemberDecl, 2> Members() {
    return {ecs::Member<std::uint64_t>("kind", offsetof(Item, kind)),
            ecs::Member<std::uint32_t>("count", offsetof(Item, count))};
  }
};

// Present while an item is held; slot 0 is the hands. An item without it lies loose.
struct HeldBy {
  ecs::StableId holder;
  std::uint16_t slot = 0;
  std::uint16_t pad0 = 0;
  std::uint32_t pad1 = 0;

  static constexpr std::array<ecs::MemberDecl, 4> Members() {
    return {ecs::StructMember<ecs::StableId>("holder", offsetof(HeldBy, holder)),
            ecs::Member<std::uint16_t>("slot", offsetof(HeldBy, slot)),
            ecs::Member<std::uint16_t>("pad0", offsetof(HeldBy, pad0)),
            ecs::Member<std::uint32_t>("pad1", offsetof(HeldBy, pad1))};
  }
};

inline constexpr std::uint8_t kTakeItem = 1;
inline constexpr std::uint8_t kReleaseItem = 2;

// A request entity: "ItemsApply" applies it once and deletes it.
struct ItemRequest {
  ecs::StableId item;
  ecs::StableId holder;
  std::uint16_t slot = 0;
  std::uint8_t action = 0;  // kTakeItem or kReleaseItem; anything else is dropped
  std::uint8_t pad0 = 0;
  std::uint32_t pad1 = 0;

  static constexpr std::array<ecs::MemberDecl, 6> Members() {
    return {ecs::StructMember<ecs::StableId>("item", offsetof(ItemRequest, item)),
            ecs::StructMember<ecs::StableId>("holder", offsetof(ItemRequest, holder)),
            ecs::Member<std::uint16_t>("slot", offsetof(ItemRequest, slot)),
            ecs::Member<std::uint8_t>("action", offsetof(ItemRequest, action)),
            ecs::Member<std::uint8_t>("pad0", offsetof(ItemRequest, pad0)),
            ecs::Member<std::uint32_t>("pad1", offsetof(ItemRequest, pad1))};
  }
};

// The module: registers Item, HeldBy (persistent, replicated scope 3) and ItemRequest
// (persistent) and creates "ItemsApply" (PreSim) and "ItemsFollowHolder" (PostSim).
class Items {
 public:
  explicit Items(kecs::world& world);
};

// Registers Item and HeldBy with their traits; for modules that read items.
void RegisterItemComponents(const kecs::world& world);

// Applies every request entity in a fixed order (by item, holder, slot, action) and
// deletes it. What "ItemsApply" runs.
void ApplyItemRequests(const kecs::world& world);
// Moves every held item to its holder's position. What "ItemsFollowHolder" runs.
void FollowHolders(const kecs::world& world);

}  // namespace kemlin::items
