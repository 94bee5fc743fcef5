#pragma once

// The auto-quality system and the learning of the next start tier.

#include <memory>
#include <optional>
#include <string>

#include "engine/quality/api/auto_quality.h"
#include "engine/quality/api/tier.h"
#include "engine/quality/internal/tier_memory.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::render::temporal {
struct DynamicResolution;
}

namespace kemlin::quality {

ShedInput MakeShedInput(const render::temporal::DynamicResolution& resolution, float dt);

// One frame of the learning; the log line once the next start tier is decided (and saved
// through SaveTierMemory), else none.
std::optional<std::string> LearnStep(Learning& learning, Tier active, const ShedInput& input, std::uint8_t level);

// Sets AutoQuality to its initial value unless it exists, and creates "QualityAutoShed"
// (FrameBegin), which owns one reference to the learning.
void InstallAutoQuality(kecs::world& world, std::shared_ptr<Learning> learning);

}  // namespace kemlin::quality
