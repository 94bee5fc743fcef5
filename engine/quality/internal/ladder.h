#pragma once

// The tier requirements and the GPU database (engine/quality/internal/quality.json).

#include <string>

#include "engine/quality/api/tier.h"
#include "engine/quality/internal/quality_generated.h"
#include "engine/quality/internal/tier_memory.h"
#include "engine/render/api/records.h"

namespace kemlin::quality {

// The current data: the last accepted quality.json, else the built-in default.
const ladder::Quality* LadderData();

// The highest tier whose row the description meets (else the lowest row's tier), capped
// by the first database entry found in the adapter name when the name is not empty.
Tier TierForGpu(const render::GpuDeviceInfo& gpu, const ladder::Quality& data);

struct StartTier {
  Tier chosen = kLow;
  Tier full = kLow;         // by the features and the database
  bool remembered = false;  // the memory file moved the tier
};

// The start tier of a device: its full tier, unless the memory file at `memory_path` (none
// when empty) remembers another for the same adapter name, capped by the features tier.
// Fills the learning's gpu, features tier and path.
StartTier ChooseStartTier(const render::GpuDeviceInfo& gpu, const ladder::Quality& data,
                          const std::string& memory_path, Learning& learning);

}  // namespace kemlin::quality
