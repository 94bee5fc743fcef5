#include "game/app/internal/frame_module.h"

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "game/app/api/loop.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace kemlin::app {

Frame::Frame(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Frame>();
  ecs::RegisterTraits(world);
  kecs::entity component = world.component<FrameState>(kecs::root);
  ecs::AddTrait<ecs::trait::Derived>(component);
  component.add(kecs::Singleton);
  kecs::result<kecs::entity_t> reflected = kecs::meta::struct_builder(world, component.id())
                                               .member<std::uint64_t>("tick", 1, offsetof(FrameState, tick))
                                               .member<std::uint64_t>("frame", 1, offsetof(FrameState, frame))
                                               .member<float>("alpha", 1, offsetof(FrameState, alpha))
                                               .member<float>("frame_seconds", 1, offsetof(FrameState, frame_seconds))
                                               .build();
  if (!reflected) {
    // Built-in reflection that does not fit its own type is a broken build.
    std::fprintf(stderr, "app: FrameState reflection: %s\n", reflected.error().c_str());
    std::abort();
  }
  world.set(FrameState{});
}

}  // namespace kemlin::app
