#include "engine/render/internal/global_bindings.h"

#include <utility>

namespace kemlin::render {

std::array<krhi::SamplerDesc, 4> SharedSamplerDescs() {
  const auto make = [](krhi::SamplerFilter filter, krhi::SamplerAddress address, float anisotropy) {
    krhi::SamplerDesc desc;
    desc.filter = filter;
    desc.address = address;
    desc.max_anisotropy = anisotropy;
    return desc;
  };
  return {make(krhi::SamplerFilter::Linear, krhi::SamplerAddress::Clamp, 1.0f),
          make(krhi::SamplerFilter::Linear, krhi::SamplerAddress::Wrap, 1.0f),
          make(krhi::SamplerFilter::Point, krhi::SamplerAddress::Clamp, 1.0f),
          make(krhi::SamplerFilter::Linear, krhi::SamplerAddress::Wrap, 16.0f)};
}

std::optional<GlobalBindings> CreateGlobalBindings(
    krhi::IDevice& device, const GlobalBindingsDesc& desc,
    const std::function<bool(std::span<const krhi::SamplerHandle>)>& bind_samplers) {
  GlobalBindings bindings;
  if (desc.ray_tracing) {
    krhi::AccelStructDesc tlas;
    tlas.is_top_level = true;
    tlas.top_level_max_instances = std::uint64_t{desc.instance_capacity} + 8;
    tlas.debug_name = "scene TLAS";
    bindings.tlas = device.CreateAccelStruct(tlas);
    if (!bindings.tlas) return std::nullopt;
  }
  krhi::BindingLayoutDesc layout;
  layout.push_constant_bytes = 16;
  layout.max_descriptors = desc.descriptor_capacity;
  bindings.layout = device.CreateBindingLayout(layout);
  if (!bindings.layout) return std::nullopt;
  bindings.table = device.CreateDescriptorTable(bindings.layout);
  if (!bindings.table) return std::nullopt;
  device.ResizeDescriptorTable(bindings.table, desc.descriptor_capacity, false);
  bindings.descriptor_base = 0;  // the library's tables start at their own index 0
  const auto samplers = SharedSamplerDescs();
  for (std::size_t i = 0; i < samplers.size(); ++i) {
    bindings.samplers[i] = device.CreateSampler(samplers[i]);
    if (!bindings.samplers[i]) return std::nullopt;
  }
  if (bind_samplers && !bind_samplers(bindings.samplers)) return std::nullopt;
  return bindings;
}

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
