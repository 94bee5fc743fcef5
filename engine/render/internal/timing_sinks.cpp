#include "engine/render/api/timing.h"

namespace kemlin::render {
namespace {

std::vector<TimingSink>& Sinks() {
  static std::vector<TimingSink> sinks;
  return sinks;
}

}  // namespace

const std::vector<TimingSink>& TimingSinks() { return Sinks(); }

bool AddTimingSink(TimingSink sink) {
  Sinks().push_back(sink);
  return true;
}

void PublishPassTimings(kecs::world& render_world, std::span<const GpuTimerSample> samples, double build_ms,
                        double execute_ms) {
  const double graph_ms[2] = {build_ms, execute_ms};
  for (const TimingSink& sink : Sinks()) {
    if (sink.on_pass != nullptr) sink.on_pass(render_world, samples, graph_ms);
  }
}

void PublishFrameTiming(kecs::world& render_world, const FrameTimingSample& sample) {
  for (const TimingSink& sink : Sinks()) {
    if (sink.on_frame != nullptr) sink.on_frame(render_world, &sample);
  }
}

}  // namespace kemlin::render
