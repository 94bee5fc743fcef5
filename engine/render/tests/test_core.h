#pragma once

// The renderer core booted over a test context, for tests of what runs on the core.

#include <memory>
#include <string>

#include "engine/render/internal/renderer_core.h"
#include "engine/render/tests/test_gpu_context.h"

namespace kemlin::render::test {

struct TestCore {
  std::unique_ptr<RendererCore> core;  // null when the boot failed (`error` says why)
  TestGpuContext* context = nullptr;   // owned by the core
  std::string error;
};

// Boots the core with `settings` over a test context made from `desc`; the boot lines go
// to standard error as in the product (callers capture them when they check them).
TestCore BootTestCore(const Settings& settings, const TestGpuContextDesc& desc = {});

}  // namespace kemlin::render::test
