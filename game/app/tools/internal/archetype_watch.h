#pragma once

// The archetype watch: makes the archetypes of the built-in list at load, counts (and
// logs, when it could be listed) every table still made once five frames are complete,
// and with `--archetypes=out.golden` writes the world's archetypes at exit in the list's
// format. A line of the list names the ids of one table, separated by single spaces:
// components and tags by their "." path, pairs as "(first,second)".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "game/app/api/loop.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

inline constexpr std::int32_t kArchetypeWatchOrder = 3;
// Tables made before this many frames are complete belong to the warm-up.
inline constexpr std::uint64_t kArchetypeWarmupFrames = 5;

struct ArchetypeTally {
  std::uint64_t made = 0;
  std::uint64_t present = 0;
  std::uint64_t lacking = 0;  // lines naming what this build does not have
};

// The built-in list (game/app/goldens/tick/archetypes.golden), comments included.
std::string_view BuiltInArchetypes();

// Finds or makes the table of every archetype line of `text`; "#" lines and empty lines
// are skipped.
ArchetypeTally MakeArchetypes(const kecs::world& world, std::string_view text);
// Every listed table of the world, one sorted line each, no comments.
std::string RenderArchetypes(const kecs::world& world);
// One table's line; empty for the library's own tables, tables of child entities and
// tables naming an id without a name.
std::string ArchetypeLine(const kecs::world& world, const kecs::table& table);
// The id's "." path from the root; none for 0, a dead id and the library's own entities
// (ChildOf and Disabled excepted).
std::optional<std::string> EntityName(const kecs::world& world, kecs::id_t id);
// The entity at a "." path from the root, or 0.
kecs::entity_t LookupPath(const kecs::world& world, std::string_view text);

class ArchetypeWatch final : public loop::Tool {
 public:
  // `list` is the text of the archetypes made at load.
  ArchetypeWatch(kecs::world world, std::string path, std::string_view list = BuiltInArchetypes());
  ~ArchetypeWatch() override;
  ArchetypeWatch(const ArchetypeWatch&) = delete;
  ArchetypeWatch& operator=(const ArchetypeWatch&) = delete;

  bool Start(std::string& error) override;
  void Started(const loop::StartTimes& times) override;
  void AddMetrics(std::map<std::string, double>& metrics) override;
  std::int32_t Finish() override;

  const ArchetypeTally& tally() const { return tally_; }
  std::uint64_t tables_after_warmup() const { return tables_after_warmup_; }

 private:
  void TableMade(const kecs::table& table);

  kecs::world world_;
  std::string path_;
  std::string_view list_;
  ArchetypeTally tally_;
  kecs::world_impl* observer_world_ = nullptr;
  kecs::entity_t observer_ = 0;
  std::uint64_t tables_after_warmup_ = 0;
  const kecs::table_impl* last_table_ = nullptr;
};

}  // namespace kemlin::app::tools
