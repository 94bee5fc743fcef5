#pragma once

// `--frames=DIR[,EVERY]`: an offscreen run writes one JSON line per frame to
// DIR/frames.jsonl (frame, tick, the local player's position and, from the third frame,
// the pixel and region flicker of the last three frames) and every EVERY-th frame as
// DIR/frame_NNNNNN.jpg. It fails the run when it recorded nothing.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "game/app/tools/internal/bench_services.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

inline constexpr std::int32_t kFramesToolOrder = 0;
inline constexpr int kFramesJpegQuality = 85;
inline constexpr double kRegionFlickerThreshold = 4.0;
inline constexpr const char* kLocalPlayerPath = "kemlin.player.LocalPlayer";

// "frame_%06llu.jpg" of the frame number.
std::string FrameImageName(std::uint64_t frame);

class Frames final : public loop::Tool {
 public:
  Frames(kecs::world world, const Launch& launch,
         std::unique_ptr<BenchServiceLookup> services = ProgramBenchServices());
  ~Frames() override;

  bool Start(std::string& error) override;
  // The render of the previous pass has landed (pipelined rendering).
  void Measured(std::uint64_t frames_before, double value) override;
  void AfterFrame(std::uint64_t ticks, std::uint64_t frames_after) override;
  std::int32_t Finish() override;

  void Sample(std::uint64_t frame);

  std::uint64_t written() const { return written_; }
  std::uint64_t images() const { return images_; }

 private:
  kecs::world world_;
  std::string dir_;
  std::uint64_t every_ = 1;
  std::ofstream lines_;
  kecs::entity_t player_ = 0;
  bool pipelined_ = false;
  std::uint64_t tick_ = 0;
  std::vector<std::uint8_t> oldest_;
  std::vector<std::uint8_t> previous_;
  std::vector<std::uint8_t> current_;
  std::uint64_t samples_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t images_ = 0;
  std::unique_ptr<BenchServiceLookup> services_;
};

}  // namespace kemlin::app::tools
