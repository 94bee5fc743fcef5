#include "game/app/tools/internal/bench_tool.h"

#include "game/app/tools/api/bench_tool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "engine/ecs/api/singleton.h"
#include "engine/jobs/api/wait.h"
#include "engine/log/api/log.h"
#include "engine/memory/api/memory.h"
#include "game/app/api/cpu_time.h"
#include "game/app/plugins/api/loader.h"
#include "game/app/replay/api/replay.h"
#include "game/app/tools/internal/system_times.h"

namespace kemlin::app::tools {

namespace {

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double ElapsedMs(std::int64_t start_ns) { return static_cast<double>(MonotonicNs() - start_ns) / 1e6; }

std::int64_t LockAcquisitions() {
  return static_cast<std::int64_t>(jobs::FrameLockCount().load(std::memory_order_relaxed));
}

constexpr std::uint64_t kFirstMeasuredFrame = kWarmupFrames + 1;

}  // namespace

void SetBuildInfo(BenchEnv& env) {
  const char* commit = std::getenv("KEMLIN_COMMIT");
  if (commit != nullptr && *commit != '\0') {
    env.commit = commit;
  } else if (const char* ci = std::getenv(kCiCommitVariable); ci != nullptr && *ci != '\0') {
    env.commit = ci;
  }
  env.os = kBenchOs;
}

void SetFrameCounter(std::vector<std::map<std::string, double>>& maps, std::size_t i, const std::string& name,
                     std::uint64_t value) {
  maps[i][name] = static_cast<double>(value);
}

BenchTool::BenchTool(kecs::world world, const Launch& launch, std::unique_ptr<BenchServiceLookup> services)
    : world_(world), launch_(launch), services_(std::move(services)) {
  world_.measure_system_time(true);
  if (launch_.replay != nullptr) report_.env.scenario = launch_.replay->name;
}

BenchTool::~BenchTool() {
  // The renderer must stop calling into the collector before it goes away.
  if (gpu_passes_) {
    if (BenchDiagnostics* diagnostics = services_->Find(world_).diagnostics) {
      diagnostics->SetPassCallbacks({}, {}, {});
    }
  }
}

bool BenchTool::Start(std::string& /*error*/) {
  const BenchServices found = services_->Find(world_);
  if (found.device != nullptr) {
    report_.gpu = found.device->AdapterName();
    report_.mesh_shaders = found.device->MeshShaders();
  }
  if (found.frames != nullptr) report_.env.pipelined = found.frames->Pipelined();
  if (found.latency != nullptr) report_.latency = LatencyModeName(found.latency->Mode());
  if (found.diagnostics != nullptr) {
    gpu_passes_.reset();
    gpu_passes_.emplace();
    GpuPassStats* passes = &*gpu_passes_;
    found.diagnostics->SetPassCallbacks(
        [passes](std::string_view pass, std::uint32_t frame, double ms) { passes->AddPassTime(pass, frame, ms); },
        [passes](std::string_view pass, std::uint32_t frame, const PipelineStats& stats) {
          passes->AddPipelineStats(pass, frame, stats);
        },
        [passes](std::string_view pass, std::string_view shaders, std::uint32_t frame, const PipelineStats& stats) {
          passes->AddShaderStats(pass, shaders, frame, stats);
        });
  }
  return true;
}

void BenchTool::Started(const loop::StartTimes& times) {
  report_.startup_ms = times.wall_ms;
  report_.startup_cpu_ms = times.cpu_ms;
  report_.counters["startup_flecs_allocations"] = static_cast<double>(times.flecs_allocations);
  if (world_.has<plugin::BootReport>()) {
    for (const plugin::BootReportEntry& entry : world_.get<plugin::BootReport>()->entries) {
      report_.counters["boot/" + entry.name + "/flecs_allocations"] = static_cast<double>(entry.flecs_allocations);
    }
  }
  cpu_at_start_ = times.cpu_before_ms;
  cpu_at_last_frame_ = ProcessCpuMs();
}

std::int32_t BenchTool::SegmentAt(std::uint64_t ticks) const {
  if (launch_.replay == nullptr) return -1;
  std::int32_t index = -1;
  const auto& segments = launch_.replay->segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].tick <= ticks) index = static_cast<std::int32_t>(i);
  }
  return index;
}

void BenchTool::BeforeInput(std::uint64_t frames_before, std::uint64_t ticks) {
  frame_start_ns_ = MonotonicNs();
  frame_start_cpu_ms_ = ProcessCpuMs();
  frame_number_ = frames_before;
  segment_index_ = SegmentAt(ticks);
}

void BenchTool::BeforeTick(std::uint64_t /*tick*/, platform::InputFrame& /*input*/) {
  tick_start_ns_ = MonotonicNs();
  tick_start_cpu_ms_ = ProcessCpuMs();
  tick_start_thread_cpu_ms_ = ThreadCpuMs();
}

void BenchTool::AfterTick(std::uint64_t /*ticks*/, const platform::InputFrame& /*input*/) {
  tick_times_.push_back(ElapsedMs(tick_start_ns_));
  tick_cpu_times_.push_back(ProcessCpuMs() - tick_start_cpu_ms_);
  if (frame_number_ >= kWarmupFrames) tick_thread_cpu_times_.push_back(ThreadCpuMs() - tick_start_thread_cpu_ms_);
}

void BenchTool::Measured(std::uint64_t frames_before, double value) {
  if (frames_before >= kFirstMeasuredFrame) render_waits_.push_back(value);
  SampleRender(frames_before);
}

void BenchTool::AfterFrame(std::uint64_t ticks, std::uint64_t frames_after) {
  last_ticks_ = ticks;
  frame_number_ = frames_after;
  const double ms = ElapsedMs(frame_start_ns_);
  cpu_at_last_frame_ = ProcessCpuMs();
  if (frames_after < kFirstMeasuredFrame) {
    warmup_frame_times_.push_back(ms);
  } else {
    frame_times_.push_back(ms);
    frame_segments_.push_back(segment_index_);
    frame_ticks_.push_back(ticks);
    frame_cpu_times_.push_back(cpu_at_last_frame_ - frame_start_cpu_ms_);
  }
  const BenchServices found = services_->Find(world_);
  if (found.latency != nullptr) {
    std::vector<double> samples = found.latency->TakeSamples();
    if (frames_after >= kFirstMeasuredFrame) input_latencies_.insert(input_latencies_.end(), samples.begin(), samples.end());
  }
  if (found.frames != nullptr && !found.frames->Pipelined()) SampleRender(frames_after);
  if (frames_after == kWarmupFrames) {
    Drain();
    WarmupEnd();
  } else if (frames_after >= kFirstMeasuredFrame) {
    FrameAllocations();
  }
}

void BenchTool::SampleRender(std::uint64_t rendered) {
  if (rendered == 0) return;
  BenchDiagnostics* diagnostics = services_->Find(world_).diagnostics;
  if (diagnostics == nullptr) return;
  std::map<std::string, double> counters = diagnostics->CommandCounters();
  if (rendered >= kFirstMeasuredFrame && launch_.replay != nullptr) {
    std::map<std::string, double>& frame = frame_counter_deltas_[rendered];
    const std::map<std::string, double>& baseline = latest_counters_.empty() ? warmup_counters_ : latest_counters_;
    for (const auto& [name, value] : counters) {
      if (name.find('/') != std::string::npos) continue;
      const auto found = baseline.find(name);
      frame[name] = value - (found == baseline.end() ? 0.0 : found->second);
    }
  }
  (rendered < kFirstMeasuredFrame ? warmup_counters_ : latest_counters_) = std::move(counters);
  if (BenchTimeline* timeline = diagnostics->Timeline()) {
    const FrameTimeline t = timeline->CpuTimeline();
    if (t.frame != last_timeline_frame_) {
      last_timeline_frame_ = t.frame;
      const std::pair<const char*, std::int64_t> values[] = {
          {"pipelines_after_first_frame", t.pipelines_after_first_frame},
          {"pipelines_by_first_frame", t.pipelines_by_first_frame},
          {"gpu_memory_peak_bytes", t.gpu_memory_peak_bytes}};
      for (const auto& [name, value] : values) {
        if (value >= 0) report_.counters[name] = static_cast<double>(value);
      }
      if (rendered >= kFirstMeasuredFrame) {
        render_build_times_.push_back(t.build_ms);
        render_record_times_.push_back(t.record_ms);
        render_submit_times_.push_back(t.submit_ms);
      }
    }
  }
}

void BenchTool::Drain() {
  const BenchServices found = services_->Find(world_);
  if (found.frames == nullptr || found.device == nullptr) return;
  const jobs::SuppressFrameWaits exempt;
  if (found.frames->Pipelined()) {
    found.frames->WaitRenderThread();
    SampleRender(frame_number_);
  }
  found.device->WaitIdle();
}

void BenchTool::WarmupEnd() {
  warmup_flecs_allocations_ = memory::EcsAllocationCount();
  prev_flecs_allocations_ = memory::EcsAllocationCount();
  jobs::EnableFrameWaitStats(true);
  warmup_lock_acquisitions_ = LockAcquisitions();
}

void BenchTool::FrameAllocations() {
  if (warmup_flecs_allocations_ < 0) return;
  const std::int64_t now = memory::EcsAllocationCount();
  flecs_allocation_series_.push_back(now - prev_flecs_allocations_);
  prev_flecs_allocations_ = now;
}

void BenchTool::EndFrames() {
  if (warmup_flecs_allocations_ < 0) return;
  jobs::EnableFrameWaitStats(false);
  auto& counters = report_.counters;
  counters["game_thread_waits"] = static_cast<double>(jobs::GameThreadWaits());
  counters["frame_waits"] = static_cast<double>(jobs::GameThreadWaits() + jobs::FrameWorkerWaits());
  counters["frame_lock_acquisitions"] = static_cast<double>(LockAcquisitions() - warmup_lock_acquisitions_);
  for (const jobs::FrameWaitCount& wait : jobs::GameFrameWaitSnapshot()) {
    KEMLIN_LOG_WARNING("bench: the game thread waited in {} {} times after warm-up", wait.label, wait.count);
  }
  for (const jobs::FrameWaitCount& wait : jobs::FrameWaitSnapshot()) {
    KEMLIN_LOG_WARNING("bench: frame job workers waited in {} {} times after warm-up", wait.label, wait.count);
  }
  if (services_->Find(world_).frames != nullptr) {
    const std::int64_t start = MonotonicNs();
    Drain();
    report_.gpu_idle_ms = ElapsedMs(start);
  }
  counters["flecs_allocations"] = static_cast<double>(memory::EcsAllocationCount() - warmup_flecs_allocations_);
  if (!flecs_allocation_series_.empty()) counters["flecs_allocations_per_frame"] = MedianCount(flecs_allocation_series_);
  if (memory::TrackingEnabled()) {
    std::int64_t total = 0;
    std::int64_t small = 0;
    for (const memory::SnapshotRow& row : memory::TakeMemorySnapshot()) {
      const auto bytes = static_cast<std::int64_t>(row.bytes);
      total += bytes;
      if (bytes < kSmallOwnerBytes) small += bytes;
      else counters["cpu_memory/" + row.name] = static_cast<double>(bytes);
    }
    counters["cpu_memory/small_owners"] = static_cast<double>(small);
    if (log::Enabled(log::Level::Info)) {
      const memory::HeapBytesFunction hook = memory::HeapBytesHook().load(std::memory_order_acquire);
      const std::int64_t live = hook != nullptr ? hook() : -1;
      KEMLIN_LOG_INFO("bench: heap by owner {:.1f} MiB of {:.1f} MiB live", static_cast<double>(total) / 1048576.0,
                      static_cast<double>(live) / 1048576.0);
    }
  }
  warmup_flecs_allocations_ = -1;
}

bool BenchTool::FinishReport() {
  EndFrames();
  BenchServices found = services_->Find(world_);
  if (found.frames != nullptr && found.frames->Pipelined()) {
    found.frames->WaitRenderThread();
    SampleRender(frame_number_);
  }
  LogSystemTimes(world_, frame_number_);
  auto& counters = report_.counters;
  for (const auto& [name, value] : latest_counters_) {
    const auto base = warmup_counters_.find(name);
    counters[name] = value - (base == warmup_counters_.end() ? 0.0 : base->second);
  }
  found = services_->Find(world_);
  const bool diagnostics = found.diagnostics != nullptr;
  if (diagnostics) {
    for (const auto& [category, bytes] : found.diagnostics->MemoryStatistics()) {
      std::string name = category;
      for (char& c : name) {
        if (c == '/') c = ':';
      }
      counters["gpu_memory/" + name] = static_cast<double>(bytes);
    }
    if (report_.gpu_idle_ms == 0.0) {
      const std::int64_t start = MonotonicNs();
      found.diagnostics->ReadSceneStats();
      report_.gpu_idle_ms = ElapsedMs(start);
    }
    if (gpu_passes_) {
      if (found.device != nullptr) found.device->WaitIdle();
      gpu_passes_->AddPassResults(report_);
    }
  }
  report_.warmup_ms = Summarize(warmup_frame_times_);
  report_.frame_ms = Summarize(frame_times_);
  report_.long_frames = FindLongFrames(frame_times_, kFirstMeasuredFrame, frame_ticks_);
  report_.tick_ms = Summarize(tick_times_);
  report_.frame_cpu_ms = Summarize(frame_cpu_times_);
  report_.tick_cpu_ms = Summarize(tick_cpu_times_);
  report_.tick_thread_cpu_ms = Summarize(tick_thread_cpu_times_);
  report_.render_wait_ms = Summarize(render_waits_);
  report_.input_latency_ms = Summarize(input_latencies_);
  report_.total_cpu_ms = cpu_at_last_frame_ - cpu_at_start_;
  report_.render_build_ms = Summarize(render_build_times_);
  report_.render_record_ms = Summarize(render_record_times_);
  report_.render_submit_ms = Summarize(render_submit_times_);

  if (!input_latencies_.empty()) report_.samples["input_latency_ms"] = input_latencies_;
  report_.samples["frame_ms"] = frame_times_;
  report_.samples["frame_cpu_ms"] = frame_cpu_times_;
  if (!render_build_times_.empty()) {
    report_.samples["render_build_ms"] = render_build_times_;
    report_.samples["render_record_ms"] = render_record_times_;
    report_.samples["render_submit_ms"] = render_submit_times_;
  }

  if (launch_.replay != nullptr) {
    const auto& segments = launch_.replay->segments;
    const std::size_t frames = std::min(frame_times_.size(), frame_segments_.size());
    for (std::size_t g = 0; g < segments.size(); ++g) {
      std::vector<double> times;
      for (std::size_t i = 0; i < frames; ++i) {
        if (frame_segments_[i] == static_cast<std::int32_t>(g)) times.push_back(frame_times_[i]);
      }
      report_.segments[segments[g].name] = Summarize(std::move(times));
    }
    if (diagnostics && gpu_passes_) {
      std::vector<std::map<std::string, double>> maps(frame_segments_.size());
      for (std::size_t k = 0; k < maps.size(); ++k) {
        if (const auto deltas = frame_counter_deltas_.find(k + kFirstMeasuredFrame); deltas != frame_counter_deltas_.end()) {
          maps[k] = deltas->second;
        }
        const auto stats = gpu_passes_->frame_stats.find(static_cast<std::uint32_t>(k + kWarmupFrames));
        if (stats == gpu_passes_->frame_stats.end()) continue;
        const auto values = PipelineValues(stats->second);
        for (std::size_t s = 0; s < values.size(); ++s) SetFrameCounter(maps, k, kPipelineStatNames[s], values[s]);
      }
      std::vector<std::string> names;
      names.reserve(segments.size());
      for (const ReplaySegment& segment : segments) names.push_back(segment.name);
      AddSegmentCounterPeaks(names, frame_segments_, maps, counters);
    }
    counters["ticks"] = static_cast<double>(last_ticks_);
    counters["frames"] = static_cast<double>(frame_number_);
  }

  if (const std::optional<MotionCheckCounts> motion = services_->MotionCheck(world_); motion && motion->frames != 0) {
    counters["motion_check/frames"] = motion->frames;
    counters["motion_check/kinds_seen"] = motion->kinds_seen;
    counters["motion_check/reporting_kinds"] = motion->reporting_kinds;
  }

  if (world_.has<loop::Tools>()) {
    // The host's order: by key, install order between equal keys.
    std::vector<loop::ToolEntry> entries = world_.get<loop::Tools>()->entries;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const loop::ToolEntry& a, const loop::ToolEntry& b) { return a.order < b.order; });
    for (const loop::ToolEntry& entry : entries) {
      if (entry.tool != nullptr) entry.tool->AddMetrics(counters);
    }
  }

  BenchEnv& env = report_.env;
  env.api = launch_.gpu;
  env.quality = launch_.quality;
  env.width = launch_.offscreen_width;
  env.height = launch_.offscreen_height;
  env.seed = launch_.seed;
  env.threads = static_cast<std::uint32_t>(launch_.threads < 0 ? 0 : launch_.threads);
  SetBuildInfo(env);
  return WriteBenchReport(launch_.bench, report_);
}

std::int32_t BenchTool::Finish() {
  if (FinishReport()) return 0;
  KEMLIN_LOG_ERROR("could not write {}", launch_.bench);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Services

std::string LatencyModeName(std::int32_t mode) {
  switch (mode) {
    case 0: return "none";
    case 1: return "pacing";
    case 2: return "xell";
    case 3: return "antilag2";
    case 4: return "reflex";
    default: return "?";
  }
}

std::shared_ptr<loop::Tool> MakeBenchTool(const kecs::world& world, const Launch& launch) {
  return std::make_shared<BenchTool>(world.get_world(), launch);
}

}  // namespace kemlin::app::tools
