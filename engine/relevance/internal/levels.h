#pragma once

// The module's private state and the steps of "RelevanceViewers" and "RelevanceLevels",
// free of the world so that tests and the benchmark drive them directly.

#include <cstdint>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/relevance/api/relevance.h"

namespace kemlin::relevance {

namespace config {
struct RelevanceTuning;
}

// Singleton (module-private): lane budgets and the benefits that price detail.
struct Budgets {
  std::uint32_t lane_budget[kLanes] = {};
  double level_benefit[kLevels] = {1000, 250, 50, 10, 0};
  double price_stickiness = 0.1;
};

struct Candidate {
  std::uint8_t prev_level = 0;
  std::uint8_t level = 0;
  double dist2 = 0;
  ecs::StableId id;
  Level* level_slot = nullptr;
  const Cost* cost = nullptr;
};

struct LaneEntry {
  ecs::StableId id;
  std::uint8_t lane = 0;
  std::uint8_t level = 0;
  std::uint8_t prev_level = 0;
  double falloff = 0;
  std::uint32_t cost[kLevels] = {};
};

struct Step {
  double ratio = 0;
  ecs::StableId id;
  std::uint32_t entry = 0;
  std::uint32_t saving = 0;
  std::uint8_t ordinal = 0;
  std::uint8_t from = 0;
  std::uint8_t to = 0;
};

// Singleton (module-private): the working lists of "RelevanceLevels", emptied each tick
// with their capacity kept.
struct Scratch {
  std::vector<Candidate> candidates;
  std::vector<LaneEntry> lane_entries;
  std::vector<std::uint32_t> lane_index;
  std::vector<Step> steps;
};

// Copies the tuning into the singletons; returns the lookahead time in seconds (the
// module's plugin library, which owns the tuning file).
double PublishTuning(const config::RelevanceTuning& tuning, Rings& rings, Budgets& budgets, ViewerSpots& spots);

// Gathering one tick's viewers.
struct ViewerGather {
  double lookahead_s = 0;
  Spot ahead[kMaxViewers] = {};
  std::uint8_t ahead_count = 0;
};
// Starts a tick's gathering: no viewers yet.
void BeginViewers(ViewerGather& gather, double lookahead_s, ViewerSet& set);
// One viewer; ignored once 64 are gathered. `velocity` may be null.
void AddViewer(ViewerGather& gather, const ecs::Position& position, const ecs::Velocity* velocity, ViewerSet& set,
               ViewerSpots& spots);
// Appends the lookahead points after the viewers' spots.
void EndViewers(const ViewerGather& gather, const ViewerSet& set, ViewerSpots& spots);

// What one run of "RelevanceLevels" works from, prepared once per run.
struct LevelFrame {
  double x[kMaxSpots];
  double y[kMaxSpots];
  double z[kMaxSpots];
  std::uint32_t spots = 0;
  bool any_viewer = false;
  double weight = 1;
  std::uint32_t rings = 0;
  double outer2[kMaxRings] = {};  // (reach + band)^2: the edge for things at this level or nearer
  double inner2[kMaxRings] = {};  // (reach - band)^2: the edge for things farther out
};
void PrepareFrame(const Rings& rings, const ViewerSpots& spots, LevelFrame& frame);

// Squared distance to the nearest spot, height weighted, importance applied.
double ScaledDistance2(const LevelFrame& frame, const ecs::Position& position, const Importance* importance);
// The ring level of a thing at squared distance `dist2` whose level was `previous`.
std::uint8_t ChooseRing(const LevelFrame& frame, std::uint8_t previous, double dist2);

// One table of the query: pinned things take their pin (their changes listed at once),
// the others become candidates. `importance` and `cost` may be null.
void VisitThings(const LevelFrame& frame, std::int32_t count, const ecs::Position* positions,
                 const Relevant* relevant, Level* levels, const ecs::StableId* ids, const Importance* importance,
                 const Cost* cost, std::vector<Candidate>& candidates, std::vector<LevelChange>& changes);

// Lane budgets: raises candidates' levels until each budgeted lane fits; fills `prices`.
void LaneStep(const Rings& rings, const Budgets& budgets, Scratch& scratch, LanePrices& prices);
// Ring caps: spills each over-full ring's farthest things outward.
void ApplyCaps(const Rings& rings, std::vector<Candidate>& candidates);
// Stores each candidate's level, lists its change, and sorts the changes by identity.
void WriteBack(std::vector<Candidate>& candidates, std::vector<LevelChange>& changes);

// Steps 3 to 6 after the visit.
inline void FinishLevels(const Rings& rings, const Budgets& budgets, Scratch& scratch, LanePrices& prices,
                         std::vector<LevelChange>& changes) {
  LaneStep(rings, budgets, scratch, prices);
  ApplyCaps(rings, scratch.candidates);
  WriteBack(scratch.candidates, changes);
}

}  // namespace kemlin::relevance
