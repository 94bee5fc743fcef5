#pragma once

// When systems run and what they declare about the data they touch.
//
// Every module constructor imports `Phases` first. It ranks the tick phases between the
// library's built-in phases, builds the tick pipeline (the world's default, so one
// progress runs one tick) and the frame pipeline (run by its entity once per frame), and
// registers the access relations systems carry for the tick graph.

#include <atomic>
#include <cstdint>

#include "libs/kecs/api/kecs.h"

namespace kemlin::ecs {

namespace phase {
// Order of a phase inside its pipeline; set on every ranked phase entity.
struct Rank {
  std::int32_t value = 0;
};

// Tick phases.
struct Input {};
struct PreSim {};
struct Sim {};
struct Physics {};
struct PostSim {};
struct Replicate {};
// Frame phases.
struct FrameBegin {};
struct Interpolate {};
struct Cull {};
struct Render {};
struct UI {};
struct Present {};

// On the six frame phases instead of the library's Phase tag: that split keeps tick
// systems out of the frame pipeline and frame systems out of the tick pipeline.
struct FramePhase {};
// The pipelines' own entities.
struct TickPipelineTag {};
struct FramePipelineTag {};
}  // namespace phase

// Access relations: (Reads, X), (Writes, X), (Creates, X) and (After, S) on a system;
// ReadsAll as a tag on a system that reads every component.
struct Reads {};
struct Writes {};
struct Creates {};
struct After {};
struct ReadsAll {};

// The module; importing it a second time finds the first import and does nothing.
class Phases {
 public:
  explicit Phases(kecs::world& world);
};

// Registers the five access types at the root and appends a teardown action that
// advances WorldGeneration when the world is destroyed. Safe to call again.
void RegisterAccess(const kecs::world& world);

// Process-wide count of destroyed worlds that had access relations; only grows.
std::int32_t WorldGeneration();

// The pipelines' entities, 0 before Phases was imported.
kecs::entity_t TickPipeline(const kecs::world& world);
kecs::entity_t FramePipeline(const kecs::world& world);

// Puts the system being built into a phase (without it a system is in OnUpdate).
// Builder temporaries work too: SystemKind<phase::Sim>(world.system("Move")).run(...).
template <class Phase, class Builder>
decltype(auto) SystemKind(Builder&& builder) {
  return builder.template kind<Phase>();
}

// Access declarations on a built system entity; each returns the entity for chaining.
template <class T>
kecs::entity SystemReads(kecs::entity system) {
  return system.add(kecs::pair(system.world().id<Reads>(), system.world().id<T>()));
}
template <class T>
kecs::entity SystemWrites(kecs::entity system) {
  return system.add(kecs::pair(system.world().id<Writes>(), system.world().id<T>()));
}
template <class T>
kecs::entity SystemCreates(kecs::entity system) {
  return system.add(kecs::pair(system.world().id<Creates>(), system.world().id<T>()));
}
kecs::entity SystemAfter(kecs::entity system, kecs::entity_t target);
kecs::entity SystemReadsAll(kecs::entity system);

// The system `name` of module `module_path` ("::a::b"), or ends the process with
// "ecs access: module <type> has no system <name>" naming `module_type`.
kecs::entity SystemOfPath(const kecs::world& world, kecs::entity_t module, const char* module_type,
                          const char* name);

// A system of another module, found by name among the module's children. A missing
// module or system is a broken build: the process prints one line and aborts.
template <class Module>
kecs::entity SystemOf(const kecs::world& world, const char* name) {
  return SystemOfPath(world, world.id<Module>(), kecs::type_name<Module>(), name);
}

// The same lookup under the names modules use when they order against another module.
template <class Module>
kecs::entity ModuleSystem(const kecs::world& world, const char* name) {
  return SystemOf<Module>(world, name);
}
template <class Module>
kecs::entity FindModuleSystem(const kecs::world& world, const char* name) {
  return SystemOf<Module>(world, name);
}

namespace detail {
// Component id of T in this world through a per-thread cache; 0 when unknown. Ids are
// cached only in worlds with access relations, whose teardown moves WorldGeneration on,
// so a destroyed world's entry never serves a new world at the same address.
kecs::entity_t CachedComponentId(const kecs::world& world, std::int32_t type_index);
}  // namespace detail

// A world singleton for systems on job workers: the component id comes from the
// per-thread cache; null when the world has no such singleton.
template <class T>
const T* ReadSingleton(const kecs::world& world) {
  const kecs::entity_t id = detail::CachedComponentId(world, kecs::type_index<T>());
  return id == 0 ? nullptr : static_cast<const T*>(world.singleton_get(id));
}

}  // namespace kemlin::ecs
