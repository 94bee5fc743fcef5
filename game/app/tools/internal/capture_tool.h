#pragma once

// `--capture=out.png`: at the end of an offscreen run, writes the last frame as a PNG, and
// fails the run when the renderer created pipelines after the first frame.

#include <cstdint>
#include <memory>
#include <string>

#include "game/app/api/loop.h"
#include "game/app/tools/internal/bench_services.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

inline constexpr std::int32_t kCaptureToolOrder = 0;

class Capture final : public loop::Tool {
 public:
  Capture(kecs::world world, std::string path,
          std::unique_ptr<BenchServiceLookup> services = ProgramBenchServices());
  ~Capture() override;

  std::int32_t Finish() override;

 private:
  kecs::world world_;
  std::string path_;
  std::unique_ptr<BenchServiceLookup> services_;
};

}  // namespace kemlin::app::tools
