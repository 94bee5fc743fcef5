#include "engine/ecs/api/traits.h"
#include "engine/render/api/services.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

template <class T>
void Publish(kecs::world& world, const T& value) {
  ecs::AddTrait<ecs::trait::Derived>(world.component<T>(kecs::root));
  world.set(value);
}

}  // namespace

void PublishRenderServices(kecs::world& world, Renderer* renderer) {
  // A null renderer converts to null interfaces: the language never offsets a null pointer.
  Publish(world, Service{renderer});
  Publish(world, DeviceService{renderer});
  Publish(world, ShaderService{renderer});
  Publish(world, SceneService{renderer});
  Publish(world, StreamingService{renderer});
  Publish(world, FrameService{renderer});
  Publish(world, DiagnosticsService{renderer});
}

}  // namespace kemlin::render
