#pragma once

// Saves the world state in memory on F5 and puts it back on F9, writes each save into a
// source checkout, and restores a run's start snapshot right before its first tick.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/serialize/api/snapshot.h"
#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

class SnapshotTool final : public loop::Tool {
 public:
  SnapshotTool(kecs::world world, const Launch& launch);
  ~SnapshotTool() override;

  bool Start(std::string& error) override;
  void BeforeTick(std::uint64_t tick, platform::InputFrame& input) override;

  // Each returns the status text.
  std::string Save();
  std::string Restore(const serialize::Snapshot& snapshot, const std::string& label);

 private:
  kecs::world world_;
  std::shared_ptr<const std::vector<std::uint8_t>> start_bytes_;
  bool recording_ = false;
  std::optional<serialize::Snapshot> pending_;
  std::optional<serialize::Snapshot> saved_;
};

}  // namespace kemlin::app::tools
