#include "game/app/tools/internal/snapshot_tool.h"

#include "engine/devui/api/snapshot_keys.h"
#include "engine/ecs/api/singleton.h"
#include "engine/log/api/log.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/tune/api/registry.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <span>
#include <utility>

namespace kemlin::app::tools {
namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct KeptTunable {
  std::uint8_t source;
  std::string path;
  std::string value;
};

}  // namespace

SnapshotTool::SnapshotTool(kecs::world world, const Launch& launch)
    : world_(world), start_bytes_(launch.snapshot), recording_(!launch.record.empty()) {}

SnapshotTool::~SnapshotTool() = default;

bool SnapshotTool::Start(std::string& error) {
  if (!start_bytes_) return true;
  serialize::Snapshot parsed;
  if (!serialize::ParseSnapshot(std::span<const std::uint8_t>(*start_bytes_), parsed)) {
    error = "--snapshot: not a snapshot of this version";
    return false;
  }
  pending_ = std::move(parsed);
  return true;
}

void SnapshotTool::BeforeTick(std::uint64_t /*tick*/, platform::InputFrame& /*input*/) {
  if (pending_) {
    (void)Restore(*pending_, "start");
    saved_ = std::move(pending_);
    pending_.reset();
  }
  auto* keys = ecs::FindMutableSingleton<devui::SnapshotKeys>(world_, "::kemlin::devui::SnapshotKeys");
  if (keys == nullptr || (!keys->save && !keys->restore)) return;
  if (keys->save) keys->status = Save();
  if (keys->restore) keys->status = saved_ ? Restore(*saved_, "F9") : "F9: nothing saved yet (F5 saves)";
  keys->save = false;
  keys->restore = false;
}

std::string SnapshotTool::Save() {
  const auto t0 = std::chrono::steady_clock::now();
  saved_ = serialize::SaveSnapshot(world_, serialize::kSelectAll);
  const double ms = MillisecondsSince(t0);
  const std::uint64_t hash = serialize::HashState(world_, serialize::kSelectAll);
  const std::string status = fmt::format("saved tick {}, hash {:016x}", saved_->tick, hash);
  KEMLIN_LOG_INFO("snapshot: saved tick {} ({} records) in {:.2f} ms, state hash {:016x}", saved_->tick,
                  saved_->entries.size(), ms, hash);
  const char* workspace = std::getenv("BUILD_WORKSPACE_DIRECTORY");
  if (workspace != nullptr && *workspace != '\0') {
    const std::string path = std::string(workspace) + "/snapshot.local.kmsnap";
    // Written to a temporary sibling and renamed, so a crash keeps the previous save.
    const std::string error = serialize::WriteSnapshotFile(path, *saved_);
    if (!error.empty()) {
      KEMLIN_LOG_WARNING("snapshot: {}", error);
    } else {
      KEMLIN_LOG_INFO("snapshot: wrote {} (start a run from it with --snapshot=)", path);
    }
  }
  return status;
}

std::string SnapshotTool::Restore(const serialize::Snapshot& snapshot, const std::string& label) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto* service = ecs::FindSingleton<tune::Service>(world_, "::kemlin::tune::Service");
  tune::Registry* registry = service != nullptr ? service->registry : nullptr;
  std::vector<KeptTunable> kept;
  if (registry != nullptr) {
    registry->Flush();
    for (tune::TunableInfo& row : registry->ListTunables()) {
      if (row.sim && !row.launch && row.source != 0) kept.push_back({row.source, std::move(row.path), std::move(row.value)});
    }
  }
  const serialize::RestoreCounts counts = serialize::RestoreSnapshot(world_, snapshot, serialize::kSelectAll);
  if (registry != nullptr && !kept.empty()) {
    for (const KeptTunable& row : kept) {
      const std::string error = registry->Set(row.path, row.value, static_cast<tune::ValueSource>(row.source));
      if (!error.empty()) KEMLIN_LOG_WARNING("snapshot: {}", error);
    }
    registry->Flush();
  }
  const double ms = MillisecondsSince(t0);
  const std::uint64_t hash = serialize::HashState(world_, serialize::kSelectAll);
  KEMLIN_LOG_INFO(
      "snapshot ({}): restored tick {} in {:.2f} ms: {} entities made, {} deleted, {} components set, {} removed, "
      "{} skipped, {} tunables kept; state hash {:016x}",
      label, snapshot.tick, ms, counts.made, counts.deleted, counts.set, counts.removed, counts.skipped, kept.size(),
      hash);
  if (recording_ && label != "start") {
    KEMLIN_LOG_WARNING("snapshot: --record's recording does not replay past this restore; record from --snapshot");
  }
  return fmt::format("restored tick {}, hash {:016x}", snapshot.tick, hash);
}

}  // namespace kemlin::app::tools
