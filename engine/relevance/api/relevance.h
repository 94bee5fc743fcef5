#pragma once

// How much simulation detail each thing gets. Every tick "RelevanceViewers" gathers the
// viewers and "RelevanceLevels" gives every relevant thing a level: 0 near a viewer, one
// more per ring farther out. Consumers read `Level` and step far things less often, once
// in `Rings::ring[level].every` ticks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/traits.h"

namespace kecs {
class world;
}

namespace kemlin::relevance {

inline constexpr std::uint8_t kUnpinned = 255;
inline constexpr std::uint8_t kNoLevel = 255;
inline constexpr std::uint8_t kNoLane = 255;
inline constexpr std::size_t kMaxRings = 4;
inline constexpr std::size_t kLevels = 5;  // levels 0 to 4 carry costs and benefits
inline constexpr std::size_t kLanes = 8;
inline constexpr std::size_t kMaxViewers = 64;
inline constexpr std::size_t kMaxSpots = 128;

// Tag: a point of view (the player, a body a human drives).
struct Viewer {};

// A thing that takes a level. `pin` 255: the level follows the viewers; any other value is
// the level the thing is held at. Adding it adds `Level` (255).
struct Relevant {
  std::uint8_t pin = kUnpinned;
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint8_t>("pin", offsetof(Relevant, pin))};
  }
};

// 0 nearest; k the k-th ring; the ring count beyond the last ring; 255 not yet assigned.
struct Level {
  std::uint8_t value = kNoLevel;
};

// The thing counts as if it were 1/value times as far; 0 or below: infinitely far.
struct Importance {
  float value = 1.0f;
};

// Counted instructions per tick at each level, paid by lane 0 to 7 (others: no lane).
struct Cost {
  std::uint8_t lane = kNoLane;
  std::uint32_t per_level[kLevels] = {};
};

struct Ring {
  float reach_m = 0;      // metres from the nearest viewer spot
  float hysteresis = 0.1f;  // band around the edge, a fraction of the reach
  std::uint32_t cap = 4294967295u;  // most things at this level
  std::uint32_t every = 1;  // consumers step things at this level once in this many ticks (at least 1)
};

// Singleton, found by readers at "::kemlin::relevance::Relevance::Rings".
struct Rings {
  Ring ring[kMaxRings];
  std::uint8_t count = 0;  // rings in use
};

struct ViewerXZ {
  double x = 0;
  double z = 0;
};

// Singleton: this tick's viewers, horizontal positions.
struct ViewerSet {
  ViewerXZ xz[kMaxViewers] = {};
  std::uint8_t count = 0;
};

struct Spot {
  double x = 0;
  double y = 0;
  double z = 0;
};

// Singleton: spot[0 .. viewers) the viewers' positions, then their lookahead points.
struct ViewerSpots {
  Spot spot[kMaxSpots] = {};
  std::uint8_t viewers = 0;
  std::uint8_t count = 0;
  float vertical_weight = 1.0f;
};

// Singleton: per lane, this tick's clearing price and demand after the moves.
struct LanePrices {
  double price[kLanes] = {};
  std::uint64_t demand[kLanes] = {};
};

struct LevelChange {
  ecs::StableId id;
  std::uint8_t from = 0;
  std::uint8_t to = 0;
};

// Singleton: exactly this tick's level changes, sorted by identity (hi, then lo).
struct LevelChanges {
  std::vector<LevelChange> changes;
};

// Registers `Relevant` (reflected "pin", Persistent) and `Level` (Derived), for modules that
// read or write them whether or not the relevance module was imported.
void RegisterThingComponents(kecs::world& world);

// The module: components, singletons, the two PreSim systems.
class Relevance {
 public:
  explicit Relevance(kecs::world& world);
};

}  // namespace kemlin::relevance
