#include "engine/render/api/null_renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/internal/gpu_context.h"
#include "engine/render/internal/nvrhi_renderer.h"

namespace kemlin::render {

std::unique_ptr<Renderer> CreateRenderer(const Settings& settings, std::string& error) {
  if (settings.backend == kBackendNull) {
    PrintLine("render: null renderer (no GPU)");
    return CreateNullRenderer(settings);
  }
  return BootNvrhiRenderer(
      settings,
      [](const Settings& s, std::uint8_t& backend_used, std::string* why) {
        return CreateGpuContext(s, backend_used, why);
      },
      error);
}

}  // namespace kemlin::render
