#pragma once

// What the meshlet scene's passes record each frame: the recording units made over the
// scene's buffers and pipelines, and the recorders that hand them one frame's inputs.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/render/internal/meshlet_scene.h"
#include "engine/render/internal/scene_meshlet_pass.h"
#include "engine/render/internal/scene_lighting_passes.h"
#include "engine/render/internal/scene_resolve_pass.h"
#include "engine/render/internal/scene_shadows.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class RendererCore;

// The units behind the scene's passes. Pipelines are asked for when the units are made and
// taken (a pending compile resolved) on the first recording.
class ScenePassUnits {
 public:
  ScenePassUnits(MeshletScene& scene, RendererCore& core);
  ~ScenePassUnits();
  ScenePassUnits(const ScenePassUnits&) = delete;
  ScenePassUnits& operator=(const ScenePassUnits&) = delete;

  // "MeshletScene": both occlusion phases, the pyramid rebuilt between them at the size
  // of the frame's depth target.
  void RecordMeshletScene(MeshletScene& scene, const graph::PassContext& context);

  // "MaterialResolve": the material tiles (made for the visibility target's size), the
  // resolve, the resolvers, the smoothness pass and the census.
  void RecordMaterialResolve(MeshletScene& scene, const graph::PassContext& context);

  // "ShadowCasters" and "LocalShadowCasters": the views the render world holds this frame,
  // each drawing the scene's casters and the module callbacks.
  void RecordShadowCasters(MeshletScene& scene, const graph::PassContext& context, bool local);

  ShadowLevels& Levels() { return levels_; }

  // The pyramid's texture (null before the first recording or without a depth target).
  const krhi::TextureHandle& PyramidTexture() const { return pyramid_texture_; }

 private:
  void MakeScenePass(MeshletScene& scene);
  DepthPyramid* FitPyramid();

  RendererCore& core_;
  std::uint32_t instance_test_ = 0;
  std::uint32_t task_list_ = 0;
  std::uint32_t hiz_ = 0;
  std::array<std::uint32_t, DepthPyramid::kMaxMips> hiz_constants_{};
  // The scene pass and the shadow passes may record at once on their own threads; they
  // share the scene pass's recorder.
  std::mutex scene_pass_mutex_;
  std::optional<MeshletScenePass> scene_pass_;
  std::optional<DepthPyramid> pyramid_;
  SceneResolvePass resolve_;
  ShadowLevels levels_;
  ShadowCasterPasses shadows_;
  krhi::TextureHandle pyramid_depth_;
  krhi::TextureHandle pyramid_texture_;
  DepthPyramid::Slots pyramid_slots_;
};

// Makes the units over `scene` and `core` and installs the scene's pass recorders (they
// share the units, which live as long as the recorders do).
std::shared_ptr<ScenePassUnits> InstallScenePassRecorders(MeshletScene& scene, RendererCore& core);

}  // namespace kemlin::render
