#pragma once

// The reloader of a world: keeps the watched data files and moves new data into their
// modules while the game runs. Reached through the data reload module's service.

#include "engine/datareload/api/data_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kemlin::datareload {

struct AppliedData {
  std::string json_path;
  std::vector<std::uint8_t> bytes;
};

class Reloader {
 public:
  virtual ~Reloader() = default;
  // Starts watching a file, or updates the schema and apply function of one already watched.
  virtual void Watch(std::string json_path, std::string fbs_path, ApplyFunction apply) = 0;
  // What the latest frame applied; leaves the list empty.
  virtual std::vector<AppliedData> TakeApplied() = 0;
  // Hands bytes to the file's apply function and returns its text; logs and records nothing.
  virtual std::string ApplyData(World& world, const std::string& json_path,
                                std::span<const std::byte> bytes) = 0;
};

// The source checkout the program was started from: the value of BUILD_WORKSPACE_DIRECTORY,
// empty when it is unset or empty (not running from a checkout).
std::string BuildWorkspaceDirectory();

}  // namespace kemlin::datareload
