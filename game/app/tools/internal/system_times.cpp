#include "game/app/tools/internal/system_times.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "engine/log/api/log.h"

namespace kemlin::app::tools {

namespace {

struct SystemTime {
  double avg_ms = 0.0;
  std::string name;
};

}  // namespace

std::optional<std::string> SystemTimesLine(const kecs::world& world, std::uint64_t frames) {
  if (frames == 0) return std::nullopt;
  std::vector<SystemTime> list;
  double all = 0.0;
  kecs::query query = world.query_builder().with(kecs::System).build();
  kecs::iter it = query.iterate();
  while (it.next()) {
    for (std::int32_t row = 0; row < it.count(); ++row) {
      const kecs::entity_t system = it.entity_id(row);
      const kecs::system_info_t* info = world.system_info(system);
      if (info == nullptr) continue;
      // The library keeps the sum in single precision.
      const double seconds = static_cast<double>(static_cast<float>(info->time_spent));
      const double avg_ms = seconds * 1000.0 / static_cast<double>(frames);
      all += avg_ms;
      list.push_back({avg_ms, world.path(system, "::", "::")});
    }
  }
  query.destruct();
  std::sort(list.begin(), list.end(), [](const SystemTime& a, const SystemTime& b) {
    if (a.avg_ms != b.avg_ms) return a.avg_ms > b.avg_ms;
    return a.name > b.name;
  });
  if (list.size() > kLoggedSystems) list.resize(kLoggedSystems);
  std::string text;
  for (const SystemTime& entry : list) text += fmt::format(" {} {:.2f},", entry.name, entry.avg_ms);
  return fmt::format("cpu systems (avg ms per frame, all {:.2f}):{}", all, text);
}

void LogSystemTimes(const kecs::world& world, std::uint64_t frames) {
  if (frames == 0) return;
  if (const std::optional<std::string> line = SystemTimesLine(world, frames)) KEMLIN_LOG_INFO("{}", *line);
}

}  // namespace kemlin::app::tools
