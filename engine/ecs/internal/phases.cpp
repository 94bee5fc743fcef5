#include "engine/ecs/api/phases.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libs/kecs/api/meta.h"

namespace kemlin::ecs {
namespace {

std::atomic<std::int32_t> g_world_generation{0};

void AdvanceGeneration(kecs::world_impl*, void*) { g_world_generation.fetch_add(1, std::memory_order_acq_rel); }

struct RankContext {
  kecs::world world;  // a view on the pipeline's world, never an owner
  kecs::entity_t rank = 0;
};

void FreeRankContext(void* context) { delete static_cast<RankContext*>(context); }

// The group of a table of systems is the rank of the phase its DependsOn names; systems
// without a phase, or in an unranked phase, are group 0 and run first.
std::uint64_t GroupByRank(kecs::world_impl* world, kecs::table_impl* table, kecs::id_t relation, void* context) {
  const auto* ranks = static_cast<const RankContext*>(context);
  const kecs::entity_t phase = kecs::table(world, table).target(relation);
  if (phase == 0) return 0;
  const auto* rank = static_cast<const phase::Rank*>(ranks->world.entity(phase).get(ranks->rank));
  // Ranks are small and positive; a negative one would wrap to the last group.
  return rank != nullptr && rank->value > 0 ? static_cast<std::uint64_t>(rank->value) : 0;
}

kecs::entity BuildPipeline(const kecs::world& world, kecs::entity_t pipeline, kecs::entity_t phase_tag) {
  kecs::term_t system;
  system.id = kecs::System;
  kecs::term_t phase;
  phase.id = phase_tag;
  phase.trav_flags = kecs::TravUp;
  phase.trav = kecs::DependsOn;
  kecs::query_desc desc;
  desc.terms = {system, phase};
  desc.cached = true;
  desc.group_by_id = kecs::DependsOn;
  desc.group_by = &GroupByRank;
  desc.group_by_ctx = new RankContext{world, world.id<phase::Rank>()};
  desc.group_by_ctx_free = &FreeRankContext;
  return world.pipeline(desc, pipeline);
}

kecs::entity_t KnownId(const kecs::world& world, std::int32_t type_index) {
  return kecs::type_id_lookup(world.impl(), type_index);
}

}  // namespace

void RegisterAccess(const kecs::world& world) {
  const kecs::entity_t scope = world.get_world().set_scope(0);
  for (const kecs::entity_t relation : {world.id<Reads>(), world.id<Writes>(), world.id<Creates>()}) {
    world.entity(relation).add(kecs::PairIsTag).add(kecs::DontFragment);
  }
  for (const kecs::entity_t type : {world.id<After>(), world.id<ReadsAll>()}) {
    world.entity(type).add(kecs::DontFragment);
  }
  world.get_world().set_scope(scope);
  world.atfini(&AdvanceGeneration, nullptr);
}

std::int32_t WorldGeneration() { return g_world_generation.load(std::memory_order_acquire); }

Phases::Phases(kecs::world& world) {
  RegisterAccess(world);
  world.module<Phases>();
  // Rank, the phase tags and the pipeline tags go by their full type names from the root,
  // as every component does; the module's scope comes back at the end.
  const kecs::entity_t module_scope = world.set_scope(0);
  const kecs::entity_t rank = world.id<phase::Rank>();
  if (!kecs::meta::has_struct(world, rank)) {
    const kecs::result<kecs::entity_t> reflected =
        kecs::meta::struct_builder(world, rank).member<std::int32_t>("value").build();
    if (!reflected.ok()) kecs::fatal("ecs: cannot reflect phase rank: " + reflected.error());
  }

  const std::array<kecs::entity_t, 14> tick = {
      kecs::OnLoad,     world.id<phase::Input>(),   kecs::PostLoad,   kecs::PreUpdate,
      world.id<phase::PreSim>(), kecs::OnUpdate,   world.id<phase::Sim>(), kecs::OnValidate,
      world.id<phase::Physics>(), kecs::PostUpdate, world.id<phase::PostSim>(), kecs::PreStore,
      kecs::OnStore,    world.id<phase::Replicate>()};
  const std::array<kecs::entity_t, 6> frame = {
      world.id<phase::FrameBegin>(), world.id<phase::Interpolate>(), world.id<phase::Cull>(),
      world.id<phase::Render>(),     world.id<phase::UI>(),          world.id<phase::Present>()};
  const kecs::entity_t frame_phase = world.id<phase::FramePhase>();

  std::int32_t next_rank = 0;
  for (const kecs::entity_t phase : tick) {
    world.entity(phase).add(kecs::Phase).set(phase::Rank{++next_rank});
  }
  for (const kecs::entity_t phase : frame) {
    world.entity(phase).add(frame_phase).set(phase::Rank{++next_rank});
  }

  const kecs::entity tick_pipeline = BuildPipeline(world, world.id<phase::TickPipelineTag>(), kecs::Phase);
  BuildPipeline(world, world.id<phase::FramePipelineTag>(), frame_phase);
  world.set_pipeline(tick_pipeline.id());
  world.set_scope(module_scope);
}

kecs::entity_t TickPipeline(const kecs::world& world) {
  const kecs::entity_t id = KnownId(world, kecs::type_index<phase::TickPipelineTag>());
  return id != 0 && world.entity(id).has(kecs::Pipeline) ? id : 0;
}

kecs::entity_t FramePipeline(const kecs::world& world) {
  const kecs::entity_t id = KnownId(world, kecs::type_index<phase::FramePipelineTag>());
  return id != 0 && world.entity(id).has(kecs::Pipeline) ? id : 0;
}

kecs::entity SystemAfter(kecs::entity system, kecs::entity_t target) {
  return system.add(kecs::pair(system.world().id<After>(), target));
}

kecs::entity SystemReadsAll(kecs::entity system) { return system.add(system.world().id<ReadsAll>()); }

kecs::entity SystemOfPath(const kecs::world& world, kecs::entity_t module, const char* module_type,
                          const char* name) {
  const std::string path = world.path(module, "::", "::") + "::" + name;
  const kecs::result<kecs::entity> found = world.try_lookup(path, "::", "::", false);
  if (!found.ok() || found.value().id() == 0 || !world.is_alive(found.value().id()) ||
      !found.value().has(kecs::System)) {
    std::fprintf(stderr, "ecs access: module %s has no system %s\n", module_type, name);
    std::fflush(stderr);
    std::abort();
  }
  return found.value();
}

namespace detail {
namespace {

struct CacheSlot {
  const kecs::world_impl* world = nullptr;
  std::int32_t generation = -1;
  std::int32_t type_index = -1;
  kecs::entity_t id = 0;
};

constexpr std::size_t kCacheSlots = 16;
thread_local std::array<CacheSlot, kCacheSlots> t_cache;

}  // namespace

kecs::entity_t CachedComponentId(const kecs::world& world, std::int32_t type_index) {
  const kecs::world_impl* impl = world.impl();
  const std::int32_t generation = WorldGeneration();
  CacheSlot& slot = t_cache[static_cast<std::size_t>(type_index) % kCacheSlots];
  if (slot.world == impl && slot.generation == generation && slot.type_index == type_index) return slot.id;
  const kecs::entity_t id = KnownId(world, type_index);
  // Only a world with the teardown hook moves the generation when it goes away.
  if (id != 0 && KnownId(world, kecs::type_index<Reads>()) != 0) {
    slot = CacheSlot{impl, generation, type_index, id};
  }
  return id;
}

}  // namespace detail
}  // namespace kemlin::ecs
