#pragma once
// The process-wide list tables as static facades: `Instance`, `Entries` and `Intern` on every
// table, `Append` and `RemoveAt` where a table's writers need them.

#include <cstdint>
#include <span>

#include "engine/render/graph/api/interned_lists.h"

namespace kemlin::render {

template <class Entry>
struct ListTable {
  static InternedLists<Entry>& Instance() { return InternedLists<Entry>::Instance(); }
  static std::span<const Entry> Entries(std::uint32_t id) { return Instance().Entries(id); }
  static std::uint32_t Intern(std::span<const Entry> entries) { return Instance().Intern(entries); }
};

template <class Entry>
struct AppendableListTable : ListTable<Entry> {
  static std::uint32_t Append(std::uint32_t& id, const Entry& entry) {
    return InternedLists<Entry>::Instance().Append(id, entry);
  }
};

}  // namespace kemlin::render
