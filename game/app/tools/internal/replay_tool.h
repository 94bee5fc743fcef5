#pragma once

// Records a run into a replay file and plays a scenario back tick for tick: the scenario's
// input replaces the platform's, its tunable and data changes apply at their ticks, the
// state hash is compared at its checkpoints, and its checks become the exit code
// (4 diverged, 5 expectations, 6 soak, 7 stuck).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/expect/api/checker.h"
#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "game/app/replay/api/replay.h"
#include "game/app/tools/internal/input_feed.h"
#include "game/app/tools/internal/soak.h"
#include "game/app/tools/internal/stuck.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

// Writes the scenario's "set" object into singleton components; false with `error` set
// at the first member it cannot apply (those before it stay applied).
bool ApplyReplaySet(const kecs::world& world, const std::string& set_json, std::string& error);

// The state hash and per-component hashes after `tick` ticks, from one walk.
Checkpoint MakeCheckpoint(const kecs::world& world, std::uint64_t tick);

class ReplayTool final : public loop::Tool {
 public:
  ReplayTool(kecs::world world, const Launch& launch);

  bool Start(std::string& error) override;
  void BeforeTick(std::uint64_t tick, platform::InputFrame& input) override;
  void AfterTick(std::uint64_t ticks, const platform::InputFrame& input) override;
  void AfterFrame(std::uint64_t ticks, std::uint64_t frames) override;
  bool DrivesFrames() override { return replay_ != nullptr; }
  void AddMetrics(std::map<std::string, double>& metrics) override;
  std::int32_t Finish() override;

  std::uint64_t divergences() const { return divergences_; }

 private:
  void RecordTuneChanges(std::uint64_t tick);
  bool recording() const { return !record_path_.empty(); }

  kecs::world world_;
  std::shared_ptr<const Replay> replay_;
  std::shared_ptr<const std::vector<std::uint8_t>> start_snapshot_;
  std::string record_path_;
  bool live_streaming_ = false;
  std::uint64_t seed_ = 0;
  std::string quality_;
  std::string features_;
  std::optional<Camera> camera_;
  std::optional<InputFeed> feed_;
  std::optional<std::vector<InputSpan>> recorded_input_;
  std::optional<expect::Checker> checker_;
  std::optional<Soak> soak_;
  std::optional<Stuck> stuck_;
  std::vector<Checkpoint> recorded_checkpoints_;
  std::uint64_t next_checkpoint_ = 0;
  std::vector<TuneEvent> recorded_tune_;
  std::uint64_t next_tune_ = 0;
  std::vector<DataEvent> recorded_data_;
  std::uint64_t next_data_ = 0;
  std::uint64_t divergences_ = 0;
  std::uint64_t last_tick_ = 0;
};

}  // namespace kemlin::app::tools
