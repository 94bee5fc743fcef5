#include "game/app/tools/internal/replay_tool.h"

#include "engine/datareload/api/data_reload.h"
#include "engine/text/api/text_file.h"
#include "engine/ecs/api/singleton.h"
#include "engine/expect/api/expect.h"
#include "engine/log/api/log.h"
#include "engine/serialize/api/component_hashes.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/tune/api/registry.h"
#include "libs/kecs/api/json.h"
#include "libs/kecs/api/meta.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <span>
#include <utility>

namespace kemlin::app::tools {
namespace {

tune::Registry* TuneRegistry(const kecs::world& world) {
  const auto* service = ecs::FindSingleton<tune::Service>(world, "::kemlin::tune::Service");
  return service != nullptr ? service->registry : nullptr;
}

datareload::Reloader* DataReloader(const kecs::world& world) {
  const auto* service = ecs::FindSingleton<datareload::Service>(world, "::kemlin::datareload::Service");
  return service != nullptr ? service->reloader : nullptr;
}

}  // namespace

bool ApplyReplaySet(const kecs::world& world, const std::string& set_json, std::string& error) {
  const nlohmann::json set = nlohmann::json::parse(set_json, nullptr, /*allow_exceptions=*/false);
  if (!set.is_object()) {
    error = "replay \"set\": not an object";
    return false;
  }
  for (auto it = set.begin(); it != set.end(); ++it) {
    const std::string& key = it.key();
    kecs::entity found = world.lookup_from(0, expect::DottedName(key), ".", "", false);
    if (found.id() == 0 || !found.is_alive()) found = world.lookup(key, "::", "::", false);
    if (found.id() == 0 || !found.is_alive() || !found.has(kecs::Component)) {
      error = "replay \"set\": no component " + key;
      return false;
    }
    const kecs::entity_t component = found.id();
    const auto* record = static_cast<const kecs::component_t*>(found.get(kecs::Component));
    const std::string value = it.value().dump();
    kecs::entity holder = world.entity(component);
    void* storage = record != nullptr && record->size > 0 ? holder.ensure(component) : nullptr;
    if (storage == nullptr || !kecs::meta::from_json(world, component, storage, value)) {
      error = "replay \"set\": " + key + " does not take " + value;
      return false;
    }
    holder.modified(component);
  }
  return true;
}

Checkpoint MakeCheckpoint(const kecs::world& world, std::uint64_t tick) {
  const std::vector<serialize::StatePart> parts = serialize::CollectStateParts(world, serialize::kSelectAll);
  Checkpoint checkpoint;
  checkpoint.tick = tick;
  checkpoint.hash = serialize::HashStateParts(parts);
  for (serialize::ComponentHash& part : serialize::ComponentHashesOf(parts)) {
    checkpoint.components.push_back({std::move(part.name), part.hash});
  }
  return checkpoint;
}

ReplayTool::ReplayTool(kecs::world world, const Launch& launch)
    : world_(world),
      replay_(launch.replay),
      start_snapshot_(launch.snapshot),
      record_path_(launch.record),
      live_streaming_(launch.live_streaming),
      seed_(launch.seed),
      quality_(launch.quality),
      features_(launch.features),
      camera_(launch.camera) {
  if (replay_) {
    feed_.emplace(replay_);
    if (!replay_->expectations.empty()) checker_.emplace(world_, replay_->expectations);
    if (replay_->soak) soak_.emplace(world_, *replay_->soak, TotalTicks(replay_->input));
    if (replay_->stuck) stuck_.emplace(world_, *replay_->stuck);
  }
  if (recording()) recorded_input_.emplace();
}

bool ReplayTool::Start(std::string& error) {
  if (replay_ && !replay_->set_json.empty() && !ApplyReplaySet(world_, replay_->set_json, error)) return false;
  if (stuck_) {
    if (std::optional<std::string> failed = stuck_->Start()) {
      error = std::move(*failed);
      return false;
    }
  }
  if (checker_) {
    if (std::optional<std::string> failed = checker_->Start()) {
      error = std::move(*failed);
      return false;
    }
  }
  return true;
}

void ReplayTool::RecordTuneChanges(std::uint64_t tick) {
  if (!recording()) return;
  tune::Registry* registry = TuneRegistry(world_);
  if (registry == nullptr) return;
  for (tune::AppliedChange& change : registry->TakeApplied()) {
    if (change.recordable) recorded_tune_.push_back({tick, std::move(change.path), std::move(change.value)});
  }
}

void ReplayTool::BeforeTick(std::uint64_t tick, platform::InputFrame& input) {
  if (tick == 0) RecordTuneChanges(0);
  if (!replay_) return;

  const std::vector<TuneEvent>& tune = replay_->tune;
  if (next_tune_ < tune.size() && tune[next_tune_].tick <= tick) {
    tune::Registry* registry = TuneRegistry(world_);
    for (; next_tune_ < tune.size() && tune[next_tune_].tick <= tick; ++next_tune_) {
      const TuneEvent& event = tune[next_tune_];
      const std::string error =
          registry != nullptr ? registry->Set(event.path, event.value, tune::ValueSource::Panel) : "no tune plugin";
      if (!error.empty()) KEMLIN_LOG_WARNING("replay tune at tick {}: {}", event.tick, error);
    }
    if (registry != nullptr) registry->Flush();
    RecordTuneChanges(tick);
  }

  const std::vector<DataEvent>& data = replay_->data;
  for (; next_data_ < data.size() && data[next_data_].tick <= tick; ++next_data_) {
    const DataEvent& event = data[next_data_];
    datareload::Reloader* reloader = DataReloader(world_);
    std::string error = "no datareload plugin";
    if (reloader != nullptr) {
      kecs::world world = world_;
      error = reloader->ApplyData(world, event.path, std::as_bytes(std::span(event.bytes)));
    }
    if (!error.empty()) {
      KEMLIN_LOG_WARNING("replay data at tick {}: {}", event.tick, error);
    } else if (recording()) {
      recorded_data_.push_back({tick, event.path, event.bytes});
    }
  }

  input = feed_->Next();
}

void ReplayTool::AfterTick(std::uint64_t tick, const platform::InputFrame& input) {
  last_tick_ = tick;
  if (recorded_input_) RecordInputTick(*recorded_input_, input);
  if (checker_) checker_->AfterTick(tick);
  if (soak_) soak_->AfterTick(tick);
  if (stuck_) stuck_->AfterTick(tick);

  bool compare = false;
  if (replay_) {
    const std::vector<Checkpoint>& checkpoints = replay_->checkpoints;
    while (next_checkpoint_ < checkpoints.size() && checkpoints[next_checkpoint_].tick < tick) ++next_checkpoint_;
    compare = !live_streaming_ && next_checkpoint_ < checkpoints.size() && checkpoints[next_checkpoint_].tick == tick;
  }
  std::uint64_t spacing = replay_ ? replay_->checkpoint_ticks : 64;
  if (spacing == 0) spacing = 1;
  const bool take = recording() && tick % spacing == 0;
  if (!compare && !take) return;

  std::uint64_t hash = 0;
  if (take) {
    recorded_checkpoints_.push_back(MakeCheckpoint(world_, tick));
    hash = recorded_checkpoints_.back().hash;
  } else {
    hash = serialize::HashState(world_, serialize::kSelectAll);
  }
  if (compare) {
    const std::uint64_t expected = replay_->checkpoints[next_checkpoint_].hash;
    ++next_checkpoint_;
    if (hash != expected) {
      ++divergences_;
      KEMLIN_LOG_ERROR("replay diverged at tick {}: state hash {:016x}, the replay file has {:016x}", tick, hash,
                       expected);
    }
  }
}

void ReplayTool::AfterFrame(std::uint64_t ticks, std::uint64_t /*frames*/) {
  if (!recording()) return;
  RecordTuneChanges(ticks);
  if (datareload::Reloader* reloader = DataReloader(world_)) {
    for (datareload::AppliedData& applied : reloader->TakeApplied()) {
      recorded_data_.push_back({ticks, std::move(applied.json_path), std::move(applied.bytes)});
    }
  }
}

void ReplayTool::AddMetrics(std::map<std::string, double>& metrics) {
  if (replay_) metrics["replay_divergences"] = static_cast<double>(divergences_);
}

std::int32_t ReplayTool::Finish() {
  if (recording()) {
    Replay out;
    if (replay_) {
      out.name = replay_->name;
      out.set_json = replay_->set_json;
      out.segments = replay_->segments;
      out.expectations = replay_->expectations;
      out.soak = replay_->soak;
      out.checkpoint_ticks = replay_->checkpoint_ticks;
    }
    if (start_snapshot_) out.snapshot = *start_snapshot_;
    out.seed = seed_;
    out.quality = quality_;
    out.features = features_;
    if (camera_) out.camera = ReplayCamera{camera_->x, camera_->y, camera_->z, camera_->yaw, camera_->pitch};
    out.input = std::move(*recorded_input_);
    out.tune = std::move(recorded_tune_);
    out.data = std::move(recorded_data_);
    out.checkpoints = std::move(recorded_checkpoints_);
    if (out.checkpoints.empty() || out.checkpoints.back().tick != last_tick_) {
      out.checkpoints.push_back(MakeCheckpoint(world_, last_tick_));
    }
    // Through a temporary sibling, so a crash or a full disk keeps any earlier recording.
    if (!text::WriteTextFileReplacing(record_path_, FormatReplay(out)).empty()) {
      KEMLIN_LOG_ERROR("could not write the recording {}", record_path_);
      return 1;
    }
    KEMLIN_LOG_INFO("recorded {} ticks to {}", last_tick_, record_path_);
  }
  if (checker_) {
    checker_->Finish(last_tick_);
    KEMLIN_LOG_INFO("replay expectations: {} passed, {} failed", checker_->passed(), checker_->failed());
  }
  const bool soak_passed = !soak_ || soak_->Finish() == 0;
  if (divergences_ > 0) return 4;
  if (checker_ && checker_->failed() > 0 && !live_streaming_) return 5;
  if (!soak_passed) return 6;
  if (stuck_ && stuck_->failures() > 0) return 7;
  return 0;
}

}  // namespace kemlin::app::tools
