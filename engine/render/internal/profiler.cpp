#include "engine/render/api/profiler.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/ecs/api/traits.h"
#include "engine/render/graph/api/pass_toggles.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::profiler {
namespace {

constexpr std::string_view kFrameTimer = "(frame)";

TimingLog& Log(kecs::world& world) {
  if (TimingLog* log = world.get_mut<TimingLog>()) return *log;
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Local>(world.component<TimingLog>(kecs::root));
  world.component<graph::PassGpuTime>(kecs::root);
  world.component<FrameTimes>(kecs::root);
  world.set(TimingLog{});
  return *world.get_mut<TimingLog>();
}

bool IsFrameTimer(const GpuTimerSample& sample) {
  return std::string_view(sample.name, sample.name_length) == kFrameTimer;
}

// Appends a formatted piece cut to `room` characters, as a fixed buffer would cut it.
template <typename... Args>
void Append(std::string& text, std::size_t room, const char* format, Args... args) {
  char buffer[384];
  const int wanted = std::snprintf(buffer, room < sizeof(buffer) ? room : sizeof(buffer), format, args...);
  if (wanted > 0) text.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(wanted), room - 1));
}

void Report(TimingLog& log, std::span<const GpuTimerSample> samples) {
  const double frames = log.frames;
  double pass_cpu = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!IsFrameTimer(samples[i])) pass_cpu += log.passes[i].cpu_ms_sum;
  }
  std::string text;
  Append(text, 256,
         "render timings (avg ms over %u frames): graph build %.3f, record %.3f (passes %.3f, between passes %.3f) "
         "| gpu / cpu:",
         log.frames, log.build_ms_sum / frames, log.record_ms_sum / frames, pass_cpu / frames,
         (log.record_ms_sum - pass_cpu) / frames);
  double total = 0.0;
  double frame_gpu = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    PassTiming& pass = log.passes[i];
    const double gpu = pass.gpu_samples > 0 ? pass.gpu_ms_sum / pass.gpu_samples : 0.0;
    const double cpu = pass.cpu_samples > 0 ? pass.cpu_ms_sum / pass.cpu_samples : 0.0;
    pass.gpu_ms_sum = pass.cpu_ms_sum = 0.0;
    pass.gpu_samples = pass.cpu_samples = 0;
    if (IsFrameTimer(samples[i])) {
      frame_gpu = gpu;
      continue;
    }
    Append(text, 160, " %.*s %.2f / %.2f,", static_cast<int>(samples[i].name_length), samples[i].name, gpu, cpu);
    total += gpu;
  }
  Append(text, 64, " gpu total %.2f", total);
  if (log.cpu_samples > 0) {
    const double n = log.cpu_samples;
    Append(text, 384,
           "\nrender frame (avg ms): gpu frame %.2f (passes %.2f, outside passes %.2f) | cpu: wait for a frame slot "
           "%.2f, begin..end frame %.2f, submit %.2f, present %.2f",
           frame_gpu, total, frame_gpu - total, log.wait_slot_ms_sum / n, log.begin_end_ms_sum / n,
           log.submit_ms_sum / n, log.present_ms_sum / n);
  }
  log.build_ms_sum = log.record_ms_sum = 0.0;
  log.frames = 0;
  log.wait_slot_ms_sum = log.begin_end_ms_sum = log.submit_ms_sum = log.present_ms_sum = 0.0;
  log.cpu_samples = 0;
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void OnPassTimings(kecs::world& world, std::span<const GpuTimerSample> samples, const double* graph_ms) {
  TimingLog& log = Log(world);
  if (log.passes.size() < samples.size()) log.passes.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const GpuTimerSample& sample = samples[i];
    PassTiming& pass = log.passes[i];
    if (sample.entity != 0 && world.is_alive(sample.entity)) {
      const float value = sample.begun_this_frame != 0 ? (sample.gpu_fresh == 1 ? sample.gpu_ms : pass.published_gpu_ms)
                                                       : 0.0f;
      kecs::entity pass_entity = world.entity(sample.entity);
      if (value != pass.published_gpu_ms || !pass_entity.has<graph::PassGpuTime>()) {
        pass.published_gpu_ms = value;
        pass_entity.set(graph::PassGpuTime{value});
      }
    }
    if (sample.gpu_fresh == 1) {
      pass.gpu_ms_sum += sample.gpu_ms;
      ++pass.gpu_samples;
    }
    pass.cpu_ms_sum += sample.cpu_ms_total;
    pass.cpu_samples += sample.cpu_count;
  }
  log.build_ms_sum += graph_ms[0];
  log.record_ms_sum += graph_ms[1];
  if (++log.frames < kReportFrames) return;
  Report(log, samples);
}

void OnFrameTimings(kecs::world& world, const FrameTimingSample* sample) {
  world.component<FrameTimes>(kecs::root);
  world.set(FrameTimes{sample->frames, sample->frame_gpu_ms, static_cast<float>(sample->frame_cpu_ms),
                       static_cast<float>(sample->render_wait_ms)});
  if (sample->frame_cpu_valid == 0) return;
  TimingLog& log = Log(world);
  log.wait_slot_ms_sum += sample->begin_wait_ms;
  log.begin_end_ms_sum += sample->frame_cpu_ms;
  log.submit_ms_sum += sample->submit_ms;
  log.present_ms_sum += sample->present_ms;
  ++log.cpu_samples;
}

}  // namespace kemlin::render::profiler
