#include "game/app/tools/internal/archetype_watch.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "engine/ecs/api/singleton.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"
#include "game/app/goldens/tick/archetypes_golden.h"

namespace kemlin::app::tools {
namespace {

constexpr std::string_view kFrameStatePath = "::kemlin::app::FrameState";

// The flag bits above a pair's flag: this library makes no id with any of them set.
constexpr kecs::id_t kOtherIdFlags = 0x7ull << 60;

// A table's ids, or nothing when a token names nothing of this build.
std::optional<std::vector<kecs::id_t>> LineIds(const kecs::world& world, std::string_view line) {
  std::vector<kecs::id_t> ids;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t space = std::min(line.find(' ', start), line.size());
    const std::string_view token = line.substr(start, space - start);
    start = space + 1;
    if (token.size() >= 2 && token.front() == '(' && token.back() == ')') {
      const std::string_view inside = token.substr(1, token.size() - 2);
      const std::size_t comma = inside.find(',');
      if (comma == std::string_view::npos) return std::nullopt;
      const kecs::entity_t first = LookupPath(world, inside.substr(0, comma));
      if (first == 0) return std::nullopt;
      const std::string_view second_text = inside.substr(comma + 1);
      // A pair with a number ("(R,@n)"): this library keeps pairs by entity only, so the
      // number would name whatever entity has index n.
      if (!second_text.empty() && second_text.front() == '@') return std::nullopt;
      const kecs::entity_t second = LookupPath(world, second_text);
      if (second == 0) return std::nullopt;
      ids.push_back(kecs::pair(first, second));
    } else {
      const kecs::entity_t id = LookupPath(world, token);
      if (id == 0) return std::nullopt;
      ids.push_back(id);
    }
    if (space == line.size()) break;
  }
  return ids;
}

}  // namespace

std::string_view BuiltInArchetypes() {
  const std::span<const std::byte> bytes = goldens::archetypes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

kecs::entity_t LookupPath(const kecs::world& world, std::string_view text) {
  if (text.empty()) return 0;
  const kecs::entity_t e = world.lookup_from(0, text, ".", "", false).id();
  // The patterns are no archetype's ids.
  if (e == kecs::Wildcard || e == kecs::Any) return 0;
  return e;
}

std::optional<std::string> EntityName(const kecs::world& world, kecs::id_t id) {
  if (id == 0 || kecs::is_pair(id) || !world.is_alive(id)) return std::nullopt;
  if (id != kecs::ChildOf && id != kecs::Disabled) {
    kecs::entity at = world.entity(id);
    for (int depth = 0; depth < 256 && at.id() != 0; ++depth) {
      if (kecs::entity_index(at.id()) == kecs::ScopeKecs) return std::nullopt;
      at = at.parent();
    }
  }
  return world.path(id, ".", "");
}

std::string ArchetypeLine(const kecs::world& world, const kecs::table& table) {
  if (!table.valid() || table.builtin() || table.type().empty()) return {};
  std::string line;
  for (const kecs::id_t id : table.type()) {
    std::optional<std::string> text;
    if (kecs::is_pair(id)) {
      const kecs::entity_t first = kecs::pair_first(id) & 0x0fffffffu;
      // Tables of child entities are never listed.
      if (first == kecs::ChildOf) return {};
      if ((id & kOtherIdFlags) != 0) return {};
      const std::optional<std::string> a = EntityName(world, world.get_alive(first));
      const std::optional<std::string> b = EntityName(world, world.get_alive(kecs::pair_second(id)));
      if (a && b) text = "(" + *a + "," + *b + ")";
    } else if ((id & kOtherIdFlags) == 0) {
      text = EntityName(world, id);
    }
    if (!text) return {};
    if (!line.empty()) line += ' ';
    line += *text;
  }
  return line;
}

ArchetypeTally MakeArchetypes(const kecs::world& world, std::string_view text) {
  ArchetypeTally tally;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    std::optional<std::vector<kecs::id_t>> ids = LineIds(world, line);
    if (!ids) {
      ++tally.lacking;
      continue;
    }
    const std::int32_t before = world.table_count();
    world.table(std::move(*ids));  // sorts and drops repeats
    if (world.table_count() > before) {
      ++tally.made;
    } else {
      ++tally.present;
    }
  }
  return tally;
}

std::string RenderArchetypes(const kecs::world& world) {
  kecs::query all = world.query_builder().with(kecs::Any).match_empty_tables().build();
  std::set<const kecs::table_impl*> seen;
  std::vector<std::string> lines;
  kecs::iter it = all.iterate();
  while (it.next()) {
    const kecs::table table = it.table();
    if (!seen.insert(table.raw()).second) continue;
    std::string line = ArchetypeLine(world, table);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  all.destruct();
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + '\n';
  return out;
}

ArchetypeWatch::ArchetypeWatch(kecs::world world, std::string path, std::string_view list)
    : world_(world), path_(std::move(path)), list_(list) {}

ArchetypeWatch::~ArchetypeWatch() {
  if (observer_world_ != nullptr && world_.is_alive(observer_)) world_.entity(observer_).destruct();
}

bool ArchetypeWatch::Start(std::string&) {
  tally_ = MakeArchetypes(world_, list_);
  KEMLIN_LOG_INFO("archetypes: {} made at load, {} there already, {} naming what this build lacks", tally_.made,
                  tally_.present, tally_.lacking);
  return true;
}

void ArchetypeWatch::Started(const loop::StartTimes&) {
  observer_ = world_.observer_builder()
                  .with(kecs::Any)
                  .event(kecs::OnTableCreate)
                  .ctx(this)
                  .run([](kecs::iter& it) {
                    auto* watch = static_cast<ArchetypeWatch*>(it.ctx());
                    while (it.next()) watch->TableMade(it.table());
                  })
                  .id();
  observer_world_ = world_.impl();
}

void ArchetypeWatch::TableMade(const kecs::table& table) {
  const FrameState* state = ecs::FindSingleton<FrameState>(world_, kFrameStatePath);
  if (state == nullptr || state->frame < kArchetypeWarmupFrames) return;
  if (table.raw() == last_table_) return;
  last_table_ = table.raw();
  ++tables_after_warmup_;
  const std::string line = ArchetypeLine(world_, table);
  if (!line.empty()) KEMLIN_LOG_WARNING("archetype made mid-run (not in archetypes.golden): {}", line);
}

void ArchetypeWatch::AddMetrics(std::map<std::string, double>& metrics) {
  metrics["archetypes_after_warmup"] = static_cast<double>(tables_after_warmup_);
}

std::int32_t ArchetypeWatch::Finish() {
  if (path_.empty()) return 0;
  if (!text::WriteTextFileReplacing(path_, RenderArchetypes(world_)).empty()) {
    KEMLIN_LOG_ERROR("could not write {}", path_);
    return 1;
  }
  return 0;
}

}  // namespace kemlin::app::tools
