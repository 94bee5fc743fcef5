#pragma once

// A world for comparing tick runners: three dozen systems over five phases that read and
// write overlapping components, a singleton, tags added and removed by commands, entities
// created and deleted, an immediate system, a reads-all system and after relations.
// Every value is persistent, so the world state hash covers all of it.
//
// Multi-threaded systems only write their own rows: the library splits them over its
// task threads and merges per thread, so commands from them would land in another order.
// Systems that issue commands run last in the tick, where no later system of the tick
// could see whether their commands were merged yet.

#include <cstdint>

namespace kecs {
class world;
}

namespace kemlin::tick_graph::sample {

// Imports the phases and registers the components and systems; `entities` bodies.
void Build(kecs::world& world, std::int32_t entities);

// Number of systems Build makes.
std::int32_t SystemCount();

// The world state hash (persistent and replicated state).
std::uint64_t Hash(const kecs::world& world);

}  // namespace kemlin::tick_graph::sample
