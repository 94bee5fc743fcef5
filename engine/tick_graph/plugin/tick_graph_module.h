#pragma once

// The tick graph module: reads "KEMLIN_TICK_GRAPH" once and sets the TickRunner
// singleton, empty when the value is "off". A malformed shuffle seed is a broken start-up:
// the process prints one line and aborts.

namespace kecs {
class world;
}

namespace kemlin::tick_graph {

class TickGraphModule {
 public:
  explicit TickGraphModule(kecs::world& world);
};

}  // namespace kemlin::tick_graph
