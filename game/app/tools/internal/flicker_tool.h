#pragma once

// `--flicker=FROM,COUNT`: reads frames FROM to FROM + COUNT - 1 of an offscreen run back
// and counts the pixels that blink (jump by at least 25 luma and back). Flashes after a
// reset of the temporal history are counted apart. With a bench report the counters join
// it and the worst triple of frames is saved beside it as three PNG images.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "game/app/tools/internal/bench_services.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

inline constexpr std::int32_t kFlickerToolOrder = 0;
// A triple whose blinking share is above this is a flash.
inline constexpr double kFlashFraction = 0.002;
// Frames up to this long after a history reset lean on few earlier frames.
inline constexpr std::uint32_t kShortHistory = 17;

// The temporal history length of the frame just drawn, when the temporal module runs.
using HistoryLengthLookup = std::function<std::optional<std::uint32_t>(const kecs::world&)>;
// The program's lookup: the temporal module is not part of this build, so none.
std::optional<std::uint32_t> TemporalHistoryLength(const kecs::world& world);

// The three image paths beside a report: the report path up to the last "." of its file
// name, then ".flicker-<k>.png".
std::array<std::string, 3> FlickerImagePaths(const std::string& report_path);

class Flicker final : public loop::Tool {
 public:
  Flicker(kecs::world world, const Launch& launch,
          std::unique_ptr<BenchServiceLookup> services = ProgramBenchServices(),
          HistoryLengthLookup history = &TemporalHistoryLength);
  ~Flicker() override;

  bool Start(std::string& error) override;
  void Measured(std::uint64_t frames_before, double value) override;
  void AfterFrame(std::uint64_t ticks, std::uint64_t frames_after) override;
  void AddMetrics(std::map<std::string, double>& metrics) override;
  std::int32_t Finish() override;

  void Sample(std::uint64_t frame);

  std::uint64_t triples() const { return triples_; }
  std::uint64_t flashes() const { return flashes_; }
  std::uint64_t reset_flashes() const { return reset_flashes_; }
  std::uint64_t resets() const { return resets_; }
  std::uint64_t worst_frame() const { return worst_frame_; }
  double max_fraction() const { return max_fraction_; }

 private:
  kecs::world world_;
  std::uint64_t from_ = 0;
  std::uint64_t count_ = 0;
  std::string report_path_;
  bool render_landed_ = false;
  std::array<std::vector<std::uint8_t>, 3> pixels_;  // oldest, middle, newest
  std::array<std::vector<std::uint8_t>, 3> luma_;
  std::array<std::vector<std::uint8_t>, 3> worst_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint64_t read_backs_ = 0;
  std::uint64_t triples_ = 0;
  std::uint64_t flashes_ = 0;
  std::uint64_t reset_flashes_ = 0;
  std::uint64_t resets_ = 0;
  double fraction_sum_ = 0.0;
  std::uint32_t last_history_ = 0;
  std::uint64_t worst_frame_ = 0;
  double max_fraction_ = 0.0;
  std::unique_ptr<BenchServiceLookup> services_;
  HistoryLengthLookup history_;
};

}  // namespace kemlin::app::tools
