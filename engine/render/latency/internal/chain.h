#pragma once

// The latency chain of a context, built from its native handles: the reducer by vendor and
// setting, then Metered, DisplayWait (when the display can be waited on) and PclStats.

#include <memory>
#include <string>

#include "engine/render/api/records.h"
#include "engine/render/latency/api/low_latency.h"

namespace kemlin::render {

struct LatencyChain {
  std::unique_ptr<LowLatency> chain;  // null: nothing to do
  bool measured = false;              // a GPU clock measures it
  std::string failures;               // one line per refusal, each with its line feed
};

LatencyChain BuildLatencyChain(const NativeHandles& handles, bool reducers_on);

}  // namespace kemlin::render
