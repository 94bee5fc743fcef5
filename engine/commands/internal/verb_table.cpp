#include "engine/commands/api/verb_table.h"

#include <cmath>

#include "engine/commands/internal/verbs_data_file.h"
#include "engine/text/api/fnv1a.h"

namespace kemlin::commands {

const config::Verbs* CurrentVerbs() { return VerbsData(); }

std::int32_t ReachMillimetres(float reach_m) {
  const double mm = std::round(static_cast<double>(reach_m) * 1000.0);
  if (!std::isfinite(mm) || mm < -2147483648.0 || mm > 2147483647.0) return 0;
  return static_cast<std::int32_t>(mm);
}

void CompileVerbs(const config::Verbs* root, VerbTable& table) {
  table.entries.clear();
  if (root != nullptr && root->verbs() != nullptr) {
    for (const config::Verb* verb : *root->verbs()) {
      VerbEntry& entry = table.entries.emplace_back();
      entry.name = verb->name()->str();
      entry.hash = text::Fnv1a64(entry.name);
      entry.reach_mm = ReachMillimetres(verb->reach_m());
      entry.ticks = verb->ticks();
      if (verb->tags() != nullptr) {
        for (const ::flatbuffers::String* tag : *verb->tags()) entry.tags.push_back(tag->str());
      }
    }
  }
  ++table.generation;
}

void VerbTable::Refresh(VerbTable& table) {
  const config::Verbs* root = CurrentVerbs();
  if (root == table.source) return;
  table.source = root;
  CompileVerbs(root, table);
}

const VerbEntry* FindVerb(const VerbTable& table, std::string_view name) {
  for (const VerbEntry& entry : table.entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

const VerbEntry* FindVerbByHash(const VerbTable& table, std::uint64_t hash) {
  for (const VerbEntry& entry : table.entries) {
    if (entry.hash == hash) return &entry;
  }
  return nullptr;
}

}  // namespace kemlin::commands
