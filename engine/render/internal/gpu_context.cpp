#include "engine/render/internal/gpu_context.h"

#include <cstdio>
#include <cstdlib>

namespace kemlin::render {

void PrintLine(std::string_view text) {
  constexpr std::size_t kLineLimit = 1024;
  const std::string line = std::string(text.substr(0, kLineLimit)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

GpuContextDesc ContextDescFromSettings(const Settings& settings) {
  GpuContextDesc desc;
  if (settings.context_window) {
    desc.window.system = static_cast<std::uint32_t>(settings.native_window.kind);
    desc.window.connection = settings.native_window.display;
    desc.window.window = settings.native_window.window;
  }
  desc.width = static_cast<std::int32_t>(settings.width);
  desc.height = static_cast<std::int32_t>(settings.height);
  desc.vsync = settings.context_options.vsync;
  desc.validation = settings.gpu_validation || std::getenv("KEMLIN_GPU_VALIDATION") != nullptr;
  desc.warp = settings.backend == kBackendWarp;
  desc.count_commands = settings.gpu_timing;
  desc.hdr_output = settings.context_options.hdr_output;
  desc.peak_nits = settings.context_options.peak_nits;
  desc.black_nits = settings.context_options.black_nits;
  desc.paper_white_nits = settings.context_options.paper_white_nits;
  return desc;
}

std::unique_ptr<GpuContext> ChooseGpuContext(const Settings& settings, std::uint8_t& backend_used,
                                             std::string* error, const ContextFactory& d3d12,
                                             const ContextFactory& vulkan) {
  const GpuContextDesc desc = ContextDescFromSettings(settings);
  const GpuBackend backend = settings.backend;
  if (backend == kBackendAuto || backend == kBackendD3d12 || backend == kBackendWarp) {
    backend_used = kBackendD3d12;
    std::string why;
    if (std::unique_ptr<GpuContext> context = d3d12(desc, &why)) return context;
    if (backend != kBackendAuto) {
      if (error != nullptr) *error = why;
      return nullptr;
    }
    PrintLine("render: " + why + "; falling back to Vulkan");
  }
  backend_used = kBackendVulkan;
  return vulkan(desc, error);
}

std::unique_ptr<GpuContext> CreateGpuContext(const Settings& settings, std::uint8_t& backend_used,
                                             std::string* error) {
  return ChooseGpuContext(settings, backend_used, error, CreateD3d12Context, CreateVkContext);
}

std::unique_ptr<GpuContext> CreateD3d12Context(const GpuContextDesc&, std::string* error) {
  if (error != nullptr) *error = "d3d12: not built on this platform";
  return nullptr;
}

}  // namespace kemlin::render
