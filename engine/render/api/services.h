#pragma once

// The render module's singletons: one service per renderer interface (a non-owning
// pointer into the one renderer object), the render world, the extract list and the
// renderer factory of the product's GPU backends.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/api/renderer.h"
#include "engine/render/api/settings.h"

namespace kecs {
class world;
}

namespace kemlin::render {

struct Service {
  Renderer* renderer = nullptr;
};
struct DeviceService {
  GpuDevice* device = nullptr;
};
struct ShaderService {
  ShaderLibrary* shaders = nullptr;
};
struct SceneService {
  GpuScene* scene = nullptr;
};
struct StreamingService {
  GeometryStreaming* streaming = nullptr;
};
struct FrameService {
  FrameDriver* frames = nullptr;
};
struct DiagnosticsService {
  GpuDiagnostics* diagnostics = nullptr;
};

// The render world; readers fall back to the game world without it.
struct RenderWorldRef {
  kecs::world* world = nullptr;
};

// Copies game state into the render world once per frame, in list order.
using ExtractFunction = void (*)(kecs::world& game, kecs::world& render);
struct Extract {
  ExtractFunction function = nullptr;
  std::uint64_t key = 0;  // what the entry copies
};
struct Extracts {
  std::vector<Extract> entries;
};

// Makes the renderer from a copy of the settings, or null with `error` set.
using RendererFactory = std::unique_ptr<Renderer> (*)(const Settings& settings, std::string& error);
struct Backends {
  RendererFactory create = nullptr;
};

// The renderer factory of the GPU backends built into this program: the null renderer
// for the null backend, else a renderer over a GPU context.
std::unique_ptr<Renderer> CreateRenderer(const Settings& settings, std::string& error);

// Registers the seven services and points them at the renderer's interfaces; all null
// for a null renderer.
void PublishRenderServices(kecs::world& world, Renderer* renderer);

// The render module: registers its singletons, makes the renderer through Backends,
// creates the render world and publishes the services. Failures go to StartError.
struct RenderModule {
  explicit RenderModule(kecs::world& world);
};

// Publishes the factory of this program's GPU backends as Backends.
struct BackendsModule {
  explicit BackendsModule(kecs::world& world);
};

}  // namespace kemlin::render
