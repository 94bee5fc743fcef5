#pragma once

// The tier memory file: "gpu=<adapter name>" and "tier=<tier name>" lines, written
// through a temporary sibling.

#include <optional>
#include <string>
#include <string_view>

#include "engine/quality/api/tier.h"

namespace kemlin::quality {

struct RememberedTier {
  std::string gpu;
  Tier tier = kLow;
  bool operator==(const RememberedTier&) const = default;
};

// What the start-tier learning shares with the selection.
struct Learning {
  std::string path;  // empty: memory off
  std::string gpu;
  Tier features_tier = kLow;
  float elapsed_s = 0.0f;
  float counted_s = 0.0f;
  float shed_s = 0.0f;
  float comfortable_s = 0.0f;
  bool decided = false;
};

// The file's text: the last "gpu=" line's name and the last "tier=" line's tier (a line
// whose rest is no tier name unsets it); LF or CR LF line ends. None without both.
std::optional<RememberedTier> ParseTierMemory(std::string_view text);
// The file at a UTF-8 path; none when the path is empty or the file cannot be read.
std::optional<RememberedTier> ReadTierMemory(const std::string& path);
// Writes the file at the learning's path, making its folder; false when the path is empty,
// the name holds a line feed, or the file could not be put in place.
bool SaveTierMemory(const Learning& learning, const std::string& name, Tier tier);

// "quality.txt" in the per-user data folder; empty when the folder is unknown.
std::string DefaultTierMemoryPath();

}  // namespace kemlin::quality
