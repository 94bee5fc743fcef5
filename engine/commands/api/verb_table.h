#pragma once

// The verb table: the things a body can be told to do, compiled from verbs.json and
// recompiled whenever the data-reload service applies a new version of the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::commands {

namespace config {
struct Verbs;
}

struct VerbEntry {
  std::uint64_t hash = 0;  // 64-bit FNV-1a of the name's bytes
  std::string name;
  std::int32_t reach_mm = 0;
  std::uint16_t ticks = 0;  // 0: instant
  std::vector<std::string> tags;
};

struct VerbTable {
  std::vector<VerbEntry> entries;  // in file order
  std::uint32_t generation = 0;    // compiles since the table was created
  const config::Verbs* source = nullptr;

  // Recompiles when the current verbs root is not `source`.
  static void Refresh(VerbTable& table);
};

// The current verbs root: the built-in default until a new file is applied.
const config::Verbs* CurrentVerbs();

// Compiles `root` into the table's entries and counts a generation; `root` may be null.
void CompileVerbs(const config::Verbs* root, VerbTable& table);

// First entry with this name or hash; null when none.
const VerbEntry* FindVerb(const VerbTable& table, std::string_view name);
const VerbEntry* FindVerbByHash(const VerbTable& table, std::uint64_t hash);

// `reach_m` in whole millimetres, halves away from zero; 0 when not a finite 32-bit value.
std::int32_t ReachMillimetres(float reach_m);

}  // namespace kemlin::commands
