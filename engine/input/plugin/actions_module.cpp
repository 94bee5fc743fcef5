#include "engine/input/plugin/actions_module.h"

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/input/api/actions.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::input {
namespace {

constexpr float kTickSeconds = 1.0f / 64.0f;

template <class T>
void RegisterLocal(const kecs::world& world, const char* path = nullptr) {
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<T>(world, path)));
}

}  // namespace

void RegisterInputComponents(const kecs::world& world) {
  ecs::RegisterTraits(world);
  // The two services the plugin provides live at its service paths.
  RegisterLocal<ActionState>(world, "::kemlin::input::Actions::ActionState");
  RegisterLocal<InputContexts>(world);
  RegisterLocal<ConsumedActions>(world, "::kemlin::input::Actions::ConsumedActions");
  RegisterLocal<Triggers>(world);
  RegisterLocal<platform::InputFrame>(world);
}

Actions::Actions(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Actions>();
  RegisterInputComponents(world);
  if (!world.has<InputContexts>()) world.set(InputContexts{});
  world.set(ActionState{});
  world.set(Triggers{});
  world.set(ConsumedActions{});

  const kecs::entity system =
      ecs::SystemKind<ecs::phase::Input>(world.system("InputActions")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        const kecs::world& w = it.world();
        const platform::InputFrame* frame = ecs::ReadSingleton<platform::InputFrame>(w);
        const InputContexts* contexts = ecs::ReadSingleton<InputContexts>(w);
        Triggers* triggers = w.get_mut<Triggers>();
        ActionState* state = w.get_mut<ActionState>();
        if (frame == nullptr || contexts == nullptr || triggers == nullptr || state == nullptr) return;
        if (triggers->buffered != 0) {
          if (ConsumedActions* consumed = w.get_mut<ConsumedActions>()) {
            triggers->buffered &= ~consumed->mask;
            consumed->mask = 0;
          }
        }
        ActionState result;
        EvaluateActions(result, GetActionMap(), *frame, contexts->mask, *triggers, kTickSeconds);
        *state = result;
        w.entity(w.id<ActionState>()).modified<ActionState>();
      });
  ecs::SystemReads<platform::InputFrame>(system);
  ecs::SystemReads<InputContexts>(system);
  ecs::SystemWrites<Triggers>(system);
  ecs::SystemWrites<ConsumedActions>(system);
  ecs::SystemWrites<ActionState>(system);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::input::Actions",
                                               [](kecs::world& world) { world.import<Actions>(); });

}  // namespace
}  // namespace kemlin::input
