#include "game/app/tools/internal/bench_report.h"

#include <cmath>

#include "engine/text/api/text_file.h"

namespace kemlin::app::tools {

using Json = nlohmann::ordered_json;

double RoundMs(double value) { return std::round(value * 1000.0) / 1000.0; }

Json SummaryJson(const BenchSummary& s) {
  return Json{{"count", s.count},         {"mean", RoundMs(s.mean)}, {"p50", RoundMs(s.p50)},
              {"p90", RoundMs(s.p90)},     {"p95", RoundMs(s.p95)},   {"p99", RoundMs(s.p99)},
              {"low1", RoundMs(s.low1)},   {"max", RoundMs(s.max)},   {"hitches", s.hitches}};
}

Json LongFramesJson(const LongFrames& frames) {
  Json worst = Json::array();
  for (const LongFrame& f : frames.worst) {
    worst.push_back(Json{{"frame", f.frame}, {"tick", f.tick}, {"ms", RoundMs(f.ms)}});
  }
  return Json{{"threshold_ms", kLongFrameMs}, {"count", frames.count}, {"worst", std::move(worst)}};
}

Json SummaryMapJson(const std::map<std::string, BenchSummary>& map) {
  Json out = Json::object();
  for (const auto& [name, summary] : map) out[name] = SummaryJson(summary);
  return out;
}

Json CounterMapJson(const std::map<std::string, double>& map) {
  Json out = Json::object();
  for (const auto& [name, value] : map) out[name] = value;
  return out;
}

Json BenchReportJson(const BenchReport& r) {
  Json samples = Json::object();
  for (const auto& [name, series] : r.samples) {
    Json values = Json::array();
    for (double v : series) values.push_back(RoundMs(v));
    samples[name] = std::move(values);
  }
  const BenchEnv& e = r.env;
  Json env{{"scenario", e.scenario}, {"api", e.api},         {"quality", e.quality},
           {"width", e.width},       {"height", e.height},   {"seed", e.seed},
           {"threads", e.threads},   {"pipelined", e.pipelined}, {"commit", e.commit},
           {"os", e.os}};
  return Json{{"schema", kBenchSchema},
              {"gpu", r.gpu},
              {"mesh_shaders", r.mesh_shaders},
              {"latency", r.latency},
              {"env", std::move(env)},
              {"startup_ms", RoundMs(r.startup_ms)},
              {"warmup_ms", SummaryJson(r.warmup_ms)},
              {"frame_ms", SummaryJson(r.frame_ms)},
              {"long_frames", LongFramesJson(r.long_frames)},
              {"tick_ms", SummaryJson(r.tick_ms)},
              {"startup_cpu_ms", RoundMs(r.startup_cpu_ms)},
              {"frame_cpu_ms", SummaryJson(r.frame_cpu_ms)},
              {"tick_cpu_ms", SummaryJson(r.tick_cpu_ms)},
              {"tick_thread_cpu_ms", SummaryJson(r.tick_thread_cpu_ms)},
              {"total_cpu_ms", RoundMs(r.total_cpu_ms)},
              {"render_build_ms", SummaryJson(r.render_build_ms)},
              {"render_record_ms", SummaryJson(r.render_record_ms)},
              {"render_submit_ms", SummaryJson(r.render_submit_ms)},
              {"gpu_idle_ms", RoundMs(r.gpu_idle_ms)},
              {"render_wait_ms", SummaryJson(r.render_wait_ms)},
              {"input_latency_ms", SummaryJson(r.input_latency_ms)},
              {"passes", SummaryMapJson(r.passes)},
              {"systems", SummaryMapJson(r.systems)},
              {"segments", SummaryMapJson(r.segments)},
              {"counters", CounterMapJson(r.counters)},
              {"samples", std::move(samples)}};
}

// Text that is not UTF-8 (a device name, an environment value) is replaced, never thrown on.
std::string FormatJsonDocument(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteJsonFile(const std::string& path, const Json& document) {
  return text::WriteTextFileReplacing(path, FormatJsonDocument(document)).empty();
}

bool WriteBenchReport(const std::string& path, const BenchReport& report) {
  return WriteJsonFile(path, BenchReportJson(report));
}

}  // namespace kemlin::app::tools
