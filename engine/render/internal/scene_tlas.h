#pragma once

// The per-frame rebuild of the scene's top-level acceleration structure ("scene TLAS")
// from the traced scene instances and the CPU geometries, around the frame's camera.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "libs/krhi/api/krhi.h"

namespace kecs {
class world;
}

namespace kemlin::render {
namespace graph {
struct PassContext;
}

// A traced scene instance as the TLAS reads it.
struct TlasSceneInstance {
  std::int32_t mesh_slot = -1;
  std::array<float, 4> rotation{0, 0, 0, 1};  // unit quaternion x, y, z, w
  float scale = 1.0f;
  std::array<double, 3> position{};
};
struct TlasMesh {
  bool built = false;
  krhi::AccelStructHandle blas;
};
struct TlasCpuGeometry {
  bool active = false;
  std::array<double, 3> position{};
  krhi::AccelStructHandle blas;
};

// 3 x 4 rows: [R(q) * s | position - origin], the translation taken in double precision.
std::array<float, 12> TlasTransform(const std::array<float, 4>& q, float scale,
                                    const std::array<double, 3>& position,
                                    const std::array<double, 3>& origin);

// Creates the pass entity "SceneTlas" (order 90, kept by the graph although nothing reads
// it, no reads or writes) with `record` as its callback.
void CreateSceneTlasPass(kecs::world& world, std::function<void(const graph::PassContext&)> record);

class SceneTlas {
 public:
  SceneTlas(krhi::AccelStructHandle tlas, std::uint32_t instance_capacity,
            krhi::AccelStructHandle placeholder)
      : tlas_(std::move(tlas)),
        instance_capacity_(instance_capacity),
        placeholder_(std::move(placeholder)) {}

  // The first build: one identity instance over the placeholder BLAS.
  void InitialBuild(krhi::ICommandList& list);

  // The `SceneTlas` pass: rebuilds from the instances and the active CPU geometries, around
  // `origin` (the frame's camera). Frames without any instance after an empty build record
  // nothing. `breadcrumb` marks "scene TLAS" before a build.
  void Record(krhi::ICommandList& list, const std::array<double, 3>& origin,
              std::span<const TlasSceneInstance> instances, std::span<const TlasMesh> meshes,
              std::span<TlasCpuGeometry> geometries,
              const std::function<void(std::string_view)>& breadcrumb);

  void SetInstancesEnabled(bool enabled) { instances_enabled_ = enabled; }
  bool InstancesEnabled() const { return instances_enabled_; }
  bool EmptyLastBuild() const { return empty_last_build_; }
  const std::vector<krhi::TlasInstance>& Instances() const { return instances_; }

 private:
  krhi::TlasInstance PlaceholderInstance() const;

  krhi::AccelStructHandle tlas_;
  std::uint32_t instance_capacity_;
  krhi::AccelStructHandle placeholder_;
  std::vector<krhi::TlasInstance> instances_;
  bool empty_last_build_ = true;
  bool instances_enabled_ = true;
};

}  // namespace kemlin::render
