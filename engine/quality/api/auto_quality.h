#pragma once

// Auto quality: while the GPU stays over its target with dynamic resolution at its floor,
// features go off one step at a time (bloom, reflections, clouds, shadows) through the
// game world's pass toggles; with room at full scale they come back, last off first on.
// The tier never changes during a run.

#include <cstdint>
#include <string_view>

namespace kemlin::render::graph {
struct PassToggles;
}

namespace kemlin::quality {

// Singleton (Local): the shedding state. The frame pool reads `enabled` and `level`.
struct AutoQuality {
  bool enabled = true;
  std::uint8_t level = 0;  // steps shed, 0 to 4
  float over_s = 0.0f;
  float under_s = 0.0f;
  float hold_s = 0.0f;
  float restore_after_s = 0.0f;  // 0: not initialised yet
  float since_restore_s = 0.0f;
  float warmup_s = 0.0f;
  std::uint8_t owned = 0;  // bit k-1: toggle of step k switched off by auto quality
};

inline constexpr std::uint8_t kShedSteps = 4;

// One frame's input, from dynamic resolution.
struct ShedInput {
  float dt = 0.0f;
  bool valid = false;  // gpu_ms > 0
  float gpu_ms = 0.0f;
  float target_ms = 0.0f;
  bool at_floor = false;
  bool at_full = false;
};

// The next state (pure).
AutoQuality ShedStep(AutoQuality state, const ShedInput& input);

// Switches the toggles of the shed steps off and back on to match `level`, only those
// auto quality owns; true when a toggle changed.
bool ApplyShedToggles(AutoQuality& state, render::graph::PassToggles& toggles);

// "nothing", "bloom", "reflections", "clouds", "shadows"; "?" above 4.
std::string_view ShedName(std::uint8_t level);
// GPU milliseconds that turning level's feature back on is expected to cost.
float ShedPrice(std::uint8_t level);

}  // namespace kemlin::quality
