#include "engine/render/api/frame_view.h"

#include "engine/ecs/api/traits.h"

namespace kemlin::render {

kecs::entity RegisterFrameView(const kecs::world& world) {
  return ecs::AddTrait<ecs::trait::Local>(ecs::Register<FrameView>(world, "::kemlin::render::FrameView"));
}

}  // namespace kemlin::render
