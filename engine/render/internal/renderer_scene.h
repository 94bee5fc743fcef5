#pragma once

// The GPU scene as the renderer holds it: the meshlet scene made at boot, to which the
// renderer forwards its `GpuScene` and `GeometryStreaming` slots after the wait rule, plus
// the few frame-driver, diagnostics and pass-backend calls that reach into the scene. The
// renderer runs without one (a boot that made no scene): then the scene slots answer 0 or
// empty records and do nothing, and the scene passes are not declared.

#include <cstdint>

#include "engine/render/api/kernel_renderer.h"
#include "engine/render/api/records.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/screen_census.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::render {

namespace graph {
class RenderGraph;
}

class RendererScene : public GpuScene, public GeometryStreaming {
 public:
  ~RendererScene() override = default;

  // The renderer's settings copy changed through the frame driver (resolution scale,
  // occlusion culling, ray tracing, level-of-detail pixels, assembly part pixels): the
  // scene re-reads what it uses and marks its constants changed where they depend on it.
  virtual void SettingsChanged() = 0;
  // Called by `BeginFrame` once the frame's command list is open: uploads the scene
  // constants when they changed and whatever else the scene writes once a frame.
  virtual void BeginFrame(krhi::ICommandList& frame_list) = 0;
  // Called by the render frame before the graph is built: imports the scene's buffers
  // under the names its passes read ("SceneVertices", "SceneMeshlets", "SceneLods"); an
  // execution forgets its imports, so this runs every frame.
  virtual void ImportFrameResources(graph::RenderGraph& graph) = 0;
  // Declares the scene's passes ("MeshletScene", "MaterialResolve", the shadow casters,
  // "SceneTlas") in a render world; the pass registration calls it.
  virtual void RegisterScenePass(kecs::world& world) = 0;
  virtual void RegisterLightingPasses(kecs::world& world) = 0;
  virtual void CreateSceneTlasPass(kecs::world& world) = 0;

  // The diagnostics that read the scene.
  virtual SceneStats ReadSceneStats() = 0;
  virtual AssemblyStats ReadAssemblyStats() = 0;
  virtual ScreenCensus LatestScreenCensus() = 0;

  // Draws the scene from the capture camera `view` into the three targets (the pass
  // backend's scene view).
  virtual void RenderSceneView(krhi::ICommandList* list, const float (&view)[3][4], krhi::ITexture* albedo,
                               krhi::ITexture* normal, krhi::ITexture* emissive) = 0;
};

}  // namespace kemlin::render
