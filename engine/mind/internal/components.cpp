#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/world_types.h"
#include "engine/mind/api/mind.h"
#include "engine/relevance/api/relevance.h"
#include "engine/text/api/fnv1a.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::mind {

int DriveIndex(const DriveKeys& keys, std::string_view name) {
  const std::uint64_t key = text::Fnv1a64(name);
  const int n = std::min<int>(keys.count, static_cast<int>(kMaxDrives));
  for (int i = 0; i < n; ++i) {
    if (keys.keys[i] == key) return i;
  }
  return -1;
}

void RegisterMindComponents(kecs::world& world) {
  world.import<ecs::Phases>();
  ecs::RegisterTraits(world);
  relevance::RegisterThingComponents(world);
  kecs::entity mind = ecs::Register<Mind>(world);
  ecs::AddTrait<ecs::trait::Persistent>(mind);
  if (!mind.has(kecs::With, world.id<relevance::Relevant>())) mind.add(kecs::With, world.id<relevance::Relevant>());
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<DriveInputs>(world));
  kecs::entity mood = ecs::Register<Mood>(world);
  ecs::AddTrait<ecs::trait::Persistent>(mood);
  ecs::SetReplicated(mood, ecs::kScopeRelevant);
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Temperament>(world));
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Thinker>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<Advert>(world));
  kecs::entity choice = ecs::Register<Choice>(world);
  ecs::AddTrait<ecs::trait::Persistent>(choice);
  ecs::SetReplicated(choice, ecs::kScopeRelevant);
  // The services the manifests name: their paths are under the module.
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Persistent>(
      ecs::Register<MindClock>(world, "::kemlin::mind::Minds::MindClock")));
  ecs::SetSingleton(
      ecs::AddTrait<ecs::trait::Derived>(ecs::Register<DriveKeys>(world, "::kemlin::mind::Minds::DriveKeys")));
  if (!world.has<MindClock>()) world.set(MindClock{});
  if (!world.has<DriveKeys>()) world.set(DriveKeys{});
}

}  // namespace kemlin::mind
