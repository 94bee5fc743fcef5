#include "engine/body_needs/api/body_needs.h"
#include "engine/body_needs/internal/needs.h"
#include "engine/ecs/api/phases.h"
#include "engine/life/api/life.h"
#include "engine/mind/api/mind.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::body_needs {
namespace {

void RunWrite(kecs::iter& it) {
  const kecs::world world = it.world();
  NeedsFrame frame;
  frame.species = world.get<life::SpeciesTable>();
  frame.keys = world.get<mind::DriveKeys>();
  const life::LifeClock* life_clock = world.get<life::LifeClock>();
  const mind::MindClock* mind_clock = world.get<mind::MindClock>();
  if (frame.species == nullptr || frame.keys == nullptr || life_clock == nullptr || mind_clock == nullptr) {
    it.fini();
    return;
  }
  frame.life_ticks = life_clock->ticks;
  frame.mind_ticks = mind_clock->ticks;
  while (it.next()) {
    const auto* stocks = it.field<const life::BodyStocks>(0);
    auto* inputs = it.field<mind::DriveInputs>(1);
    auto* thinkers = it.field<mind::Thinker>(2);
    const auto* choices = it.field<const mind::Choice>(3);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      WriteNeeds(frame, stocks[row], choices[row], inputs[row], thinkers[row]);
    }
  }
}

}  // namespace

BodyNeeds::BodyNeeds(kecs::world& world) {
  world.import<ecs::Phases>();
  ecs::RegisterTraits(world);
  mind::RegisterMindComponents(world);
  life::RegisterLifeTypes(world);
  world.module<BodyNeeds>();

  const kecs::entity write =
      ecs::SystemKind<ecs::phase::PostSim>(
          world.system<const life::BodyStocks, mind::DriveInputs, mind::Thinker, const mind::Choice>("BodyNeedsWrite"))
          .run(RunWrite);
  ecs::SystemReads<life::SpeciesTable>(write);
  ecs::SystemReads<mind::DriveKeys>(write);
  ecs::SystemReads<life::LifeClock>(write);
  ecs::SystemReads<mind::MindClock>(write);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::body_needs::BodyNeeds",
                                               [](kecs::world& world) { world.import<BodyNeeds>(); });

}  // namespace
}  // namespace kemlin::body_needs
