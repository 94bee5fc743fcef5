#include <algorithm>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/parallel_for.h"
#include "engine/mind/api/mind.h"
#include "engine/mind/internal/scratch.h"
#include "engine/plugin/api/import.h"
#include "engine/relevance/api/relevance.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::mind {
namespace {

using AdvertQuery = kecs::typed_query<const Advert, const ecs::Position, const ecs::StableId>;
constexpr std::int32_t kBatch = 32;

void RunAdverts(kecs::iter& it) {
  while (it.next()) {
  }
  const kecs::world world = it.world();
  auto& scratch = *world.get_mut<internal::Scratch>();
  MindClock* clock = world.get_mut<MindClock>();
  // Restoring a snapshot saved without minds removes the clock: it starts again from 0,
  // and the minds think from the next tick.
  if (clock == nullptr) clock = &world.ensure<MindClock>();
  ++clock->ticks;
  internal::Refresh(scratch, *world.get_mut<DriveKeys>());
  scratch.adverts.clear();
  const auto* query = static_cast<const AdvertQuery*>(it.ctx());
  kecs::iter adverts = query->iterate();
  while (adverts.next()) {
    const auto* advert = adverts.field<const Advert>(0);
    const auto* position = adverts.field<const ecs::Position>(1);
    const auto* id = adverts.field<const ecs::StableId>(2);
    for (std::int32_t row = 0; row < adverts.count(); ++row) {
      scratch.adverts.push_back(AdvertEntry{id[row], position[row], advert[row]});
    }
  }
  internal::SortAdverts(scratch.adverts);
}

void RunThink(kecs::iter& it) {
  const kecs::world world = it.world();
  const auto& scratch = *world.get<internal::Scratch>();
  const MindClock* clock = world.get<MindClock>();
  if (clock == nullptr) {
    it.fini();
    return;
  }
  const std::uint64_t now = clock->ticks;
  const ecs::WorldSeed* world_seed = world.get<ecs::WorldSeed>();
  const std::uint64_t seed = world_seed == nullptr ? 0 : world_seed->seed;
  const jobs::Jobs* pool = ecs::ReadSingleton<jobs::Jobs>(world);
  jobs::Scheduler* scheduler = pool == nullptr ? nullptr : pool->scheduler;
  while (it.next()) {
    const std::int32_t n = it.count();
    const auto* inputs = it.field<const DriveInputs>(1);
    auto* moods = it.field<Mood>(2);
    const auto* temperaments = it.field<const Temperament>(3);
    auto* thinkers = it.field<Thinker>(4);
    auto* choices = it.field<Choice>(5);
    const auto* positions = it.field<const ecs::Position>(6);
    const auto* ids = it.field<const ecs::StableId>(7);
    const auto* levels = it.field<const relevance::Level>(8);
    // A batch writes only its own minds' Mood, Thinker and Choice.
    const auto batch = [&](std::uint64_t b) {
      const std::int32_t first = static_cast<std::int32_t>(b) * kBatch;
      const std::int32_t end = std::min(n, first + kBatch);
      for (std::int32_t row = first; row < end; ++row) {
        const std::uint8_t* level = levels == nullptr ? nullptr : &levels[row].value;
        internal::ThinkOne(scratch, now, seed, level, ids[row], positions[row], inputs[row], temperaments[row],
                           moods[row], thinkers[row], choices[row]);
      }
    };
    jobs::ParallelFor(scheduler, static_cast<std::uint64_t>((n + kBatch - 1) / kBatch), batch);
  }
}

}  // namespace

Minds::Minds(kecs::world& world) {
  world.import<ecs::Phases>();
  world.import<ecs::Identity>();
  ecs::RegisterTraits(world);
  world.module<Minds>();

  // Other modules' components that the systems name, with their owners' traits.
  ecs::RegisterWorldSeed(world);
  kecs::entity position = ecs::Register<ecs::Position>(world);
  ecs::AddTrait<ecs::trait::Persistent>(position);
  ecs::SetReplicated(position, ecs::kScopeRelevant);
  ecs::AddTrait<ecs::trait::Predicted>(position);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<jobs::Jobs>(world));

  RegisterMindComponents(world);
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<internal::Scratch>(world)));
  if (!world.has<internal::Scratch>()) world.set(internal::Scratch{});

  auto* advert_query = new AdvertQuery(world.query_cached<const Advert, const ecs::Position, const ecs::StableId>());
  const kecs::entity adverts = ecs::SystemKind<ecs::phase::Input>(world.system("MindAdverts"))
                                   .ctx(advert_query,
                                        [](void* ctx) {
                                          auto* query = static_cast<AdvertQuery*>(ctx);
                                          query->destruct();
                                          delete query;
                                        })
                                   .run(RunAdverts);
  ecs::SystemWrites<internal::Scratch>(adverts);
  ecs::SystemWrites<MindClock>(adverts);
  ecs::SystemWrites<DriveKeys>(adverts);
  ecs::SystemReads<Advert>(adverts);
  ecs::SystemReads<ecs::Position>(adverts);
  ecs::SystemReads<ecs::StableId>(adverts);

  const kecs::entity think =
      ecs::SystemKind<ecs::phase::Input>(
          world.system<const Mind, const DriveInputs, Mood, const Temperament, Thinker, Choice, const ecs::Position,
                       const ecs::StableId, const relevance::Level*>("MindThink"))
          .run(RunThink);
  ecs::SystemReads<internal::Scratch>(think);
  ecs::SystemReads<MindClock>(think);
  ecs::SystemReads<ecs::WorldSeed>(think);
  ecs::SystemReads<jobs::Jobs>(think);
  ecs::SystemAfter(think, adverts);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::mind::Minds", [](kecs::world& world) { world.import<Minds>(); });

}  // namespace
}  // namespace kemlin::mind
