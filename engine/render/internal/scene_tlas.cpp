#include "engine/render/internal/scene_tlas.h"

#include <utility>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/pass_plan.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {

std::array<float, 12> TlasTransform(const std::array<float, 4>& q, float scale,
                                    const std::array<double, 3>& position,
                                    const std::array<double, 3>& origin) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                         {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                         {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  std::array<float, 12> out{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) out[row * 4 + col] = r[row][col] * scale;
    out[row * 4 + 3] = static_cast<float>(position[row] - origin[row]);
  }
  return out;
}

void CreateSceneTlasPass(kecs::world& world, std::function<void(const graph::PassContext&)> record) {
  kecs::entity pass = world.entity("SceneTlas");
  pass.set(graph::RenderPass{1, 90});
  pass.add<graph::SideEffect>();
  pass.set(graph::PassExecute{graph::AddPassCallback(std::move(record))});
}

krhi::TlasInstance SceneTlas::PlaceholderInstance() const {
  krhi::TlasInstance instance;
  instance.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  instance.instance_id = 0;
  instance.mask = 0;
  instance.bottom_level = placeholder_;
  return instance;
}

void SceneTlas::InitialBuild(krhi::ICommandList& list) {
  if (!tlas_) return;
  const krhi::TlasInstance instance = PlaceholderInstance();
  list.BuildTopLevelAccelStruct(tlas_, std::span(&instance, 1));
}

void SceneTlas::Record(krhi::ICommandList& list, const std::array<double, 3>& origin,
                       std::span<const TlasSceneInstance> instances,
                       std::span<const TlasMesh> meshes, std::span<TlasCpuGeometry> geometries,
                       const std::function<void(std::string_view)>& breadcrumb) {
  instances_.clear();
  if (!instances_enabled_) {
    if (empty_last_build_) return;
    for (TlasCpuGeometry& geometry : geometries) geometry.active = false;
  }
  if (instances_enabled_) {
    for (std::size_t i = 0; i < instances.size(); ++i) {
      const TlasSceneInstance& instance = instances[i];
      if (instance.mesh_slot < 0 || static_cast<std::size_t>(instance.mesh_slot) >= meshes.size())
        continue;
      const TlasMesh& mesh = meshes[static_cast<std::size_t>(instance.mesh_slot)];
      if (!mesh.built) continue;
      krhi::TlasInstance out;
      out.transform = TlasTransform(instance.rotation, instance.scale, instance.position, origin);
      out.instance_id = static_cast<std::uint32_t>(i);
      out.mask = 0xFF;
      out.bottom_level = mesh.blas;
      instances_.push_back(std::move(out));
    }
  }
  for (std::size_t k = 0; k < geometries.size(); ++k) {
    if (!geometries[k].active) continue;
    krhi::TlasInstance out;
    out.transform = TlasTransform({0, 0, 0, 1}, 1.0f, geometries[k].position, origin);
    out.instance_id = instance_capacity_ + static_cast<std::uint32_t>(k);
    out.mask = 0xFF;
    out.bottom_level = geometries[k].blas;
    instances_.push_back(std::move(out));
  }
  if (instances_.empty() && empty_last_build_) return;
  empty_last_build_ = instances_.empty();
  if (breadcrumb) breadcrumb("scene TLAS");
  if (!tlas_) return;
  if (instances_.empty()) {
    const krhi::TlasInstance placeholder = PlaceholderInstance();
    list.BuildTopLevelAccelStruct(tlas_, std::span(&placeholder, 1));
  } else {
    list.BuildTopLevelAccelStruct(tlas_, instances_);
  }
}

}  // namespace kemlin::render
