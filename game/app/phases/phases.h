#pragma once

// The least of the engine's ECS vocabulary that the host and its modules need: the trait
// tags every component registration puts on components, and the module that defines the
// tick and frame phases with their two pipelines. The engine's ECS module takes these
// names over unchanged; until then they live here.

#include <cstdint>

#include "libs/kecs/api/kecs.h"

namespace kemlin::ecs {

namespace trait {
struct Persistent {};
struct Predicted {};
struct Local {};
struct Derived {};
struct Replicated {
  std::uint8_t scope = 0;
};
}  // namespace trait

// Makes sure the trait entities exist in the world; a second call changes nothing.
void RegisterTraits(kecs::world& world);

// Tags a component entity with a trait (after RegisterTraits).
template <class Trait>
void AddTrait(kecs::entity component) {
  kecs::world world = component.world();
  component.add(world.id<Trait>());
}

namespace phase {
struct TickPipelineTag {};
struct FramePipelineTag {};
// Tick phases, run in this order by one progress of the world.
struct Input {};
struct PreSim {};
struct Sim {};
struct Physics {};
struct PostSim {};
struct Replicate {};
// Frame phases, run in this order by one run of the frame pipeline.
struct FrameBegin {};
struct Interpolate {};
struct Cull {};
struct Render {};
struct UI {};
struct Present {};
}  // namespace phase

// Importing it creates the phases and both pipelines and makes the tick pipeline the
// world's default, so progress(dt) runs one tick.
class Phases {
 public:
  explicit Phases(kecs::world& world);
};

// The entity of the frame pipeline, 0 before Phases was imported.
kecs::entity_t FramePipeline(const kecs::world& world);

}  // namespace kemlin::ecs
