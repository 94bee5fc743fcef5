#include <fmt/format.h>

#include "engine/platform/api/startup_clock.h"
#include "engine/render/api/null_renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/internal/gpu_context.h"

namespace kemlin::render {

std::unique_ptr<Renderer> CreateRenderer(const Settings& settings, std::string& error) {
  if (settings.backend == kBackendNull) {
    PrintLine("render: null renderer (no GPU)");
    return CreateNullRenderer(settings);
  }
  PrintLine(fmt::format("render: creating the GPU context (boot {:.0f} ms)", platform::BootMs()));
  std::uint8_t backend_used = 0;
  std::unique_ptr<GpuContext> context = CreateGpuContext(settings, backend_used, &error);
  if (context == nullptr) return nullptr;
  // The GPU renderer over a context comes with the renderer core.
  error = fmt::format("render: {} context ready, but this build has no GPU renderer", GpuBackendName(backend_used));
  return nullptr;
}

}  // namespace kemlin::render
