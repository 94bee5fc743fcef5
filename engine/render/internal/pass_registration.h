#pragma once

// The renderer's own passes and singletons in a render world: graph components, the
// scene-clear pass, the scene, shadow and TLAS passes (through the renderer's callbacks),
// the core pass imports, and the rule that makes "MaterialResolve" read everything
// "FrameLighting" reads. Also the per-frame hand-over of the frame's lighting buffers and
// camera to the graph and the render world.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/render/api/frame_inputs.h"
#include "libs/krhi/api/krhi.h"

namespace kecs {
class world;
}

namespace kemlin::render {

class Renderer;
class ShaderLibrary;
namespace graph {
class RenderGraph;
}

// Functions pass modules add at static initialisation; run in that order with the render
// world and the renderer's shader library.
using CorePassImport = void (*)(kecs::world& world, ShaderLibrary* shaders);
const std::vector<CorePassImport>& CorePassImports();
// Always true, so a module can keep the result in a static.
bool AddCorePassImport(CorePassImport import);

// What the renderer lends the registration.
struct PassRegistration {
  Renderer* renderer = nullptr;  // RegisterCorePasses does nothing while it is null
  ShaderLibrary* shaders = nullptr;
  DisplayOutput display;
  // "MeshletScene" and "MaterialResolve"; "ShadowCasters" and "LocalShadowCasters";
  // "SceneTlas" (only with ray tracing). Empty ones are skipped.
  std::function<void(kecs::world&)> register_scene_pass;
  std::function<void(kecs::world&)> register_lighting_passes;
  std::function<void(kecs::world&)> create_scene_tlas_pass;
  // The scene clear's breadcrumb mark.
  std::function<void(std::string_view)> breadcrumb;
};

void RegisterPasses(kecs::world& world, const PassRegistration& registration);
void RegisterCorePasses(kecs::world& world, const PassRegistration& registration);

// The reads of "MaterialResolve" followed by the reads of "FrameLighting" it lacks (by
// name), interned. Returns the new list id, or `material_reads` unchanged.
std::uint32_t MergeLightingReads(std::uint32_t material_reads, std::uint32_t lighting_reads);

// Imports "frame lighting" as "FrameLightingConstants" and "sky lighting" as
// "SkyLighting", and sets `FrameCamera` (the frame constants' camera, `CameraFromSplit`).
void PublishFrameInputs(graph::RenderGraph& graph, kecs::world& world,
                        const krhi::BufferHandle& frame_lighting,
                        const krhi::BufferHandle& sky_lighting, const FrameCamera& camera);

}  // namespace kemlin::render
