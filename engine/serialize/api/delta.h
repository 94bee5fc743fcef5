#pragma once

// The delta stream: once per tick, in the last tick phase, the system "CaptureDelta"
// works out which selected component values were added, changed or removed since its
// previous run and hands every subscriber one TickDelta.
//
// Importing Delta into a world starts the stream; the world's components that carry
// the Persistent trait or a Replicated scope (then or later) are tracked. Subscribers
// such as the listen server join with Subscribe and leave with Unsubscribe. A value held
// by its component's own entity (a singleton) is keyed by that entity's raw id.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/serialize/api/snapshot.h"
#include "engine/serialize/api/state_store.h"

namespace kecs {
class world;
}

namespace kemlin::serialize {

// One run's changes for one subscriber, sorted by (hi, lo, key, kind) as unsigned numbers.
// `tick` counts the capture's runs (the first delivers 1); it is not the world's tick.
struct TickDelta {
  std::uint64_t tick = 0;
  std::vector<StateEntry> records;
};

// Called synchronously inside the capture, on the tick's thread. The delta and its byte
// vectors are reused by the next run: copy what you keep.
using DeltaCallback = std::function<void(const TickDelta&)>;

// Names one subscription; 0 is never a subscription.
using SubscriptionId = std::uint64_t;

// The module "kemlin::serialize::Delta". A second import does nothing.
class Delta {
 public:
  explicit Delta(kecs::world& world);
};

// Appends a subscriber; from the next capture on its callback is called once per run, in
// subscription order. Returns 0, logging why, when the world has no delta stream or the
// callback is empty.
SubscriptionId Subscribe(const kecs::world& world, StateSelection selection, DeltaCallback callback);

// Removes a subscriber; the others keep their order. Safe from inside a callback (the
// removed callback is not called again). False when the id names no live subscription.
bool Unsubscribe(const kecs::world& world, SubscriptionId id);

}  // namespace kemlin::serialize
