#include "engine/render/tests/test_core.h"

namespace kemlin::render::test {

TestCore BootTestCore(const Settings& settings, const TestGpuContextDesc& desc) {
  TestCore booted;
  booted.core = RendererCore::Boot(
      settings,
      [&](const Settings&, std::uint8_t& backend_used, std::string*) -> std::unique_ptr<GpuContext> {
        backend_used = kBackendVulkan;
        auto context = CreateTestGpuContext(desc);
        booted.context = context.get();
        return context;
      },
      &booted.error);
  return booted;
}

}  // namespace kemlin::render::test
