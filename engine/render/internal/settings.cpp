#include "engine/render/api/settings.h"

namespace kemlin::render {
namespace {

constexpr std::string_view kNames[] = {"auto", "d3d12", "vulkan", "warp", "null"};

}  // namespace

std::optional<GpuBackend> ParseGpuBackend(std::string_view name) {
  for (GpuBackend value = 0; value < std::size(kNames); ++value) {
    if (name == kNames[value]) return value;
  }
  return std::nullopt;
}

std::string_view GpuBackendName(GpuBackend backend) { return backend < std::size(kNames) ? kNames[backend] : "?"; }

}  // namespace kemlin::render
