#include "game/app/phases/phases.h"

namespace kemlin::ecs {
namespace {

// The rank of a phase inside its pipeline; a pipeline runs its systems grouped by it.
struct PhaseRank {
  std::int32_t value = 0;
};
// Which pipeline a phase belongs to.
struct TickPhase {};
struct FramePhase {};

struct PipelineContext {
  kecs::world world;  // a view, not an owner
  kecs::entity_t rank = 0;
};

std::uint64_t RankOfPhase(kecs::world_impl* world, kecs::table_impl* table, kecs::id_t relation, void* context) {
  const auto* pipeline = static_cast<const PipelineContext*>(context);
  const kecs::entity_t phase = kecs::table(world, table).target(relation);
  if (phase == 0) return 0;
  const auto* rank = static_cast<const PhaseRank*>(pipeline->world.entity(phase).get(pipeline->rank));
  return rank ? static_cast<std::uint64_t>(rank->value) : 0;
}

void FreeContext(void* context) { delete static_cast<PipelineContext*>(context); }

template <class Tag>
kecs::entity Pipeline(kecs::world& world, kecs::entity_t pipeline_entity) {
  kecs::query_desc desc;
  kecs::term_t system;
  system.id = kecs::System;
  kecs::term_t phase;
  phase.id = kecs::Phase;
  phase.trav_flags = kecs::TravUp;
  phase.trav = kecs::DependsOn;
  kecs::term_t member = phase;
  member.id = world.id<Tag>();
  desc.terms = {system, phase, member};
  desc.group_by_id = kecs::DependsOn;
  desc.group_by = &RankOfPhase;
  desc.group_by_ctx = new PipelineContext{world, world.id<PhaseRank>()};
  desc.group_by_ctx_free = &FreeContext;
  return world.pipeline(desc, pipeline_entity);
}

template <class Tag, class... Phase>
void DefinePhases(kecs::world& world) {
  std::int32_t rank = 0;
  ((world.component<Phase>().add(kecs::Phase).add(world.id<Tag>()).set(PhaseRank{++rank})), ...);
}

}  // namespace

void RegisterTraits(kecs::world& world) {
  world.component<trait::Persistent>();
  world.component<trait::Predicted>();
  world.component<trait::Local>();
  world.component<trait::Derived>();
  world.component<trait::Replicated>();
}

Phases::Phases(kecs::world& world) {
  world.module<Phases>();
  RegisterTraits(world);
  world.component<PhaseRank>();
  world.component<TickPhase>();
  world.component<FramePhase>();
  DefinePhases<TickPhase, phase::Input, phase::PreSim, phase::Sim, phase::Physics, phase::PostSim,
               phase::Replicate>(world);
  DefinePhases<FramePhase, phase::FrameBegin, phase::Interpolate, phase::Cull, phase::Render, phase::UI,
               phase::Present>(world);
  const kecs::entity tick = Pipeline<TickPhase>(world, world.component<phase::TickPipelineTag>().id());
  Pipeline<FramePhase>(world, world.component<phase::FramePipelineTag>().id());
  world.set_pipeline(tick.id());
}

kecs::entity_t FramePipeline(const kecs::world& world) {
  const kecs::entity pipeline = world.lookup("::kemlin::ecs::phase::FramePipelineTag");
  return pipeline.id() != 0 && pipeline.has(kecs::Pipeline) ? pipeline.id() : 0;
}

}  // namespace kemlin::ecs
