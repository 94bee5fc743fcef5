#pragma once

// `--bench=out.json`: times every frame and tick (wall, process and game-thread CPU),
// keeps the first five frames apart as warm-up, accounts for ECS allocations, blocking
// waits, lock acquisitions and heap by owner after warm-up, gathers what the renderer
// offers, and writes the bench report when the run finishes (exit code 1 when it cannot).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "game/app/tools/internal/bench_report.h"
#include "game/app/tools/internal/bench_services.h"
#include "game/app/tools/internal/gpu_pass_stats.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

inline constexpr std::uint64_t kWarmupFrames = 5;
inline constexpr std::int64_t kSmallOwnerBytes = 65536;
// The platform the build block names.
inline constexpr const char* kBenchOs = "linux";
// The commit variable of continuous integration, read when KEMLIN_COMMIT is unset or empty.
inline constexpr const char* kCiCommitVariable = "KEMLIN_CI_COMMIT";

// Sets env.commit from KEMLIN_COMMIT, else from the CI variable (each only when not
// empty), and env.os.
void SetBuildInfo(BenchEnv& env);

// maps[i][name] = value.
void SetFrameCounter(std::vector<std::map<std::string, double>>& maps, std::size_t i, const std::string& name,
                     std::uint64_t value);

class BenchTool final : public loop::Tool {
 public:
  BenchTool(kecs::world world, const Launch& launch,
            std::unique_ptr<BenchServiceLookup> services = ProgramBenchServices());
  ~BenchTool() override;
  BenchTool(const BenchTool&) = delete;
  BenchTool& operator=(const BenchTool&) = delete;

  bool Start(std::string& error) override;
  void Started(const loop::StartTimes& times) override;
  void BeforeInput(std::uint64_t frames_before, std::uint64_t ticks) override;
  void BeforeTick(std::uint64_t tick, platform::InputFrame& input) override;
  void AfterTick(std::uint64_t ticks, const platform::InputFrame& input) override;
  void Measured(std::uint64_t frames_before, double value) override;
  void AfterFrame(std::uint64_t ticks, std::uint64_t frames_after) override;
  void EndFrames() override;
  std::int32_t Finish() override;

  // Counters and the renderer timeline after `rendered` renders have completed.
  void SampleRender(std::uint64_t rendered);
  // Lets the render thread and the GPU finish their pending work, uncounted as waits.
  void Drain();
  bool FinishReport();

  const BenchReport& report() const { return report_; }
  const std::vector<double>& warmup_frame_times() const { return warmup_frame_times_; }
  const std::vector<double>& frame_times() const { return frame_times_; }
  const std::vector<double>& tick_times() const { return tick_times_; }
  const std::vector<double>& tick_cpu_times() const { return tick_cpu_times_; }
  const std::vector<double>& tick_thread_cpu_times() const { return tick_thread_cpu_times_; }
  const std::vector<double>& frame_cpu_times() const { return frame_cpu_times_; }
  const std::vector<double>& render_waits() const { return render_waits_; }
  const std::vector<double>& input_latencies() const { return input_latencies_; }
  const std::vector<std::int32_t>& frame_segments() const { return frame_segments_; }
  const std::vector<double>& render_build_times() const { return render_build_times_; }
  const std::map<std::uint64_t, std::map<std::string, double>>& frame_counter_deltas() const {
    return frame_counter_deltas_;
  }
  const std::vector<std::int64_t>& flecs_allocation_series() const { return flecs_allocation_series_; }
  bool accounting() const { return warmup_flecs_allocations_ >= 0; }
  const std::optional<GpuPassStats>& gpu_passes() const { return gpu_passes_; }

 private:
  void WarmupEnd();
  void FrameAllocations();
  std::int32_t SegmentAt(std::uint64_t ticks) const;

  kecs::world world_;
  Launch launch_;
  std::unique_ptr<BenchServiceLookup> services_;
  BenchReport report_;
  std::optional<GpuPassStats> gpu_passes_;
  std::int64_t frame_start_ns_ = 0;
  double frame_start_cpu_ms_ = 0.0;
  std::int64_t tick_start_ns_ = 0;
  double tick_start_cpu_ms_ = 0.0;
  double tick_start_thread_cpu_ms_ = 0.0;
  std::uint64_t frame_number_ = 0;
  std::uint64_t last_ticks_ = 0;
  std::int32_t segment_index_ = -1;
  std::vector<double> warmup_frame_times_;
  std::vector<double> frame_times_;
  std::vector<double> tick_times_;
  std::vector<double> frame_cpu_times_;
  std::vector<double> tick_cpu_times_;
  std::vector<double> tick_thread_cpu_times_;
  std::vector<double> render_waits_;
  std::vector<double> input_latencies_;
  std::vector<std::int32_t> frame_segments_;
  std::vector<std::uint64_t> frame_ticks_;
  double cpu_at_start_ = 0.0;
  double cpu_at_last_frame_ = 0.0;
  std::map<std::string, double> warmup_counters_;
  std::map<std::string, double> latest_counters_;
  std::map<std::uint64_t, std::map<std::string, double>> frame_counter_deltas_;
  std::vector<double> render_build_times_;
  std::vector<double> render_record_times_;
  std::vector<double> render_submit_times_;
  std::uint64_t last_timeline_frame_ = 0;
  // Accounting: running exactly while warmup_flecs_allocations_ is 0 or more.
  std::int64_t warmup_flecs_allocations_ = -1;
  std::int64_t warmup_lock_acquisitions_ = 0;
  std::int64_t prev_flecs_allocations_ = 0;
  std::vector<std::int64_t> flecs_allocation_series_;
};

}  // namespace kemlin::app::tools
