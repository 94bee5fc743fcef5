#pragma once

// The compiled item kinds, as readers of items see them. Provided by game/item_kinds.

#include <cstdint>
#include <optional>
#include <vector>

namespace kemlin::items {

struct ItemKind {
  std::uint64_t key = 0;                  // the value Item::kind holds
  std::uint32_t liquid_capacity_ml = 0;   // 0: holds no liquid
  std::uint32_t first_property = 0;       // range in ItemKindTable::properties
  std::uint32_t property_count = 0;
};

struct ItemProperty {
  std::uint64_t key = 0;  // 64-bit FNV-1a of the property's name
  float value = 0;
};

// World singleton (Derived).
struct ItemKindTable {
  std::vector<ItemKind> kinds;
  std::vector<ItemProperty> properties;
};

// The first kind with `key`, else null.
const ItemKind* FindKind(const ItemKindTable& table, std::uint64_t key);
// The first property of the kind's range with `key`; a range reaching past the list ends
// at its end.
std::optional<float> FindProperty(const ItemKindTable& table, const ItemKind& kind, std::uint64_t key);

}  // namespace kemlin::items
