#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/ecs/api/motion.h"
#include "engine/items/api/item_kind_table.h"
#include "engine/items/api/items.h"

namespace kemlin::items {
namespace {

auto IdKey(const ecs::StableId& id) { return std::pair(id.hi, id.lo); }

}  // namespace

void RegisterItemComponents(const kecs::world& world) {
  for (const kecs::entity component : {ecs::Register<Item>(world), ecs::Register<HeldBy>(world)}) {
    ecs::AddTrait<ecs::trait::Persistent>(component);
    ecs::SetReplicated(component, 3);
  }
  // Held items follow their holders' positions; registered as the core module does.
  const kecs::entity position = ecs::Register<ecs::Position>(world);
  ecs::AddTrait<ecs::trait::Persistent>(position);
  ecs::SetReplicated(position, 3);
  ecs::AddTrait<ecs::trait::Predicted>(position);
}

void ApplyItemRequests(const kecs::world& world) {
  std::vector<std::pair<kecs::entity, ItemRequest>> requests;
  world.query<const ItemRequest>().each(
      [&requests](kecs::entity e, const ItemRequest& request) { requests.emplace_back(e, request); });
  if (requests.empty()) return;
  // Two holders asking for one item: the outcome may not depend on the ECS's table order.
  std::stable_sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) {
    const ItemRequest& x = a.second;
    const ItemRequest& y = b.second;
    return std::tuple(IdKey(x.item), IdKey(x.holder), x.slot, x.action) <
           std::tuple(IdKey(y.item), IdKey(y.holder), y.slot, y.action);
  });
  // Changes are deferred while the system runs: later requests of this pass see the
  // holds that earlier ones made through `taken`.
  std::vector<std::pair<kecs::entity_t, std::optional<HeldBy>>> taken;
  for (auto& [entity, request] : requests) {
    kecs::entity item = request.item.IsNone() ? kecs::entity() : ecs::FindByStableId(world, request.item);
    if (item.id() != 0 && item.has<Item>()) {
      auto mark = std::find_if(taken.begin(), taken.end(), [&item](const auto& t) { return t.first == item.id(); });
      std::optional<HeldBy> held;
      if (mark != taken.end()) {
        held = mark->second;
      } else if (const HeldBy* now = item.get<HeldBy>()) {
        held = *now;
      }
      std::optional<std::optional<HeldBy>> changed;
      if (request.action == kTakeItem && !held && !request.holder.IsNone() &&
          ecs::FindByStableId(world, request.holder).id() != 0) {
        changed = HeldBy{request.holder, request.slot, 0, 0};
        item.set(**changed);
      } else if (request.action == kReleaseItem && held && held->holder == request.holder &&
                 held->slot == request.slot) {
        changed = std::optional<HeldBy>();
        item.remove<HeldBy>();
      }
      if (changed) {
        if (mark != taken.end()) {
          mark->second = *changed;
        } else {
          taken.emplace_back(item.id(), *changed);
        }
      }
    }
    entity.destruct();
  }
}

void FollowHolders(const kecs::world& world) {
  std::vector<std::pair<kecs::entity, ecs::StableId>> held;
  world.query<const HeldBy, const ecs::Position>().each(
      [&held](kecs::entity e, const HeldBy& by, const ecs::Position&) { held.emplace_back(e, by.holder); });
  for (auto& [item, holder_id] : held) {
    const kecs::entity holder = ecs::FindByStableId(world, holder_id);
    if (holder.id() == 0) continue;
    const ecs::Position* at = holder.get<ecs::Position>();
    if (at != nullptr) item.set(*at);
  }
}

const ItemKind* FindKind(const ItemKindTable& table, std::uint64_t key) {
  for (const ItemKind& kind : table.kinds) {
    if (kind.key == key) return &kind;
  }
  return nullptr;
}

std::optional<float> FindProperty(const ItemKindTable& table, const ItemKind& kind, std::uint64_t key) {
  const std::size_t size = table.properties.size();
  const std::size_t first = std::min<std::size_t>(kind.first_property, size);
  const std::size_t end = std::min<std::size_t>(first + kind.property_count, size);
  for (std::size_t i = first; i < end; ++i) {
    if (table.properties[i].key == key) return table.properties[i].value;
  }
  return std::nullopt;
}

}  // namespace kemlin::items
