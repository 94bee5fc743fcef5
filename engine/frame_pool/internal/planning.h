#pragma once

// The frame pool's planning: the mirror of the built-in dials, the greedy planner and the
// overlay text. Fixed arrays throughout: a run allocates nothing.

#include <array>
#include <cstdint>
#include <limits>

#include "engine/frame_pool/api/frame_pool.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::frame_pool {

inline constexpr std::uint32_t kMaxDials = 32;
inline constexpr std::uint32_t kOverlayEvery = 15;

// The dial entities that mirror the program's own quality controls.
struct MirrorDials {
  std::uint64_t resolution = 0;
  std::uint64_t bloom = 0;
  std::uint64_t reflections = 0;
  std::uint64_t clouds = 0;
  std::uint64_t shadows = 0;
  std::uint32_t runs = 0;  // planning-system runs so far
};

// A developer overlay section: exactly a 32-character title and a 512-character text.
struct FramePoolOverlay {
  char title[32] = {};
  char text[512] = {};
};
static_assert(sizeof(FramePoolOverlay) == 544);

struct WorkingDial {
  float weight = 0.0f;
  std::uint8_t count = 0;
  std::uint8_t floor = 0;
  std::uint8_t current = 0;
  std::array<DialVersion, kMaxVersions> versions{};
};

struct WorkingList {
  std::array<WorkingDial, kMaxDials> dials{};
  std::uint32_t count = 0;
};

struct Allocation {
  float cost = 0.0f;
  float look = 0.0f;
};

// Greedy: from the floors, take the upgrade of most look per millisecond that fits the
// budget until the target look is reached or nothing fits. Writes one version per dial.
Allocation Allocate(const WorkingList& list, std::uint8_t* choices, float budget_ms, float target_look);

using DialQuery = kecs::typed_query<const Dial, DialPlan>;

// Rewrites the five built-in dials from dynamic resolution and auto quality.
void Mirror(const kecs::world& world, const MirrorDials& mirror);
// One planning run: mirror, gather, plan twice, write DialPlan and PoolPlan.
void Plan(const kecs::world& world, const DialQuery& query);
// Rewrites the overlay text from the plan and the dials.
void WriteOverlay(const PoolPlan& plan, const DialQuery& query, FramePoolOverlay& overlay);

}  // namespace kemlin::frame_pool
