#pragma once

// The bench run's record and its JSON report: 26 members in a fixed order, milliseconds
// rounded to three decimals, counters as stored, two-space indent and one final line end.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/app/tools/api/bench_stats.h"

namespace kemlin::app::tools {

inline constexpr int kBenchSchema = 2;

struct BenchEnv {
  std::string scenario;
  std::string api;
  std::string quality;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t seed = 0;
  std::uint32_t threads = 0;
  bool pipelined = false;
  std::string commit;
  std::string os;
};

struct BenchReport {
  std::string gpu;
  bool mesh_shaders = false;
  std::string latency;
  BenchEnv env;
  double startup_ms = 0.0;
  BenchSummary warmup_ms;
  BenchSummary frame_ms;
  LongFrames long_frames;
  BenchSummary tick_ms;
  double gpu_idle_ms = 0.0;
  BenchSummary render_wait_ms;
  double startup_cpu_ms = 0.0;
  BenchSummary frame_cpu_ms;
  BenchSummary tick_cpu_ms;
  BenchSummary tick_thread_cpu_ms;
  double total_cpu_ms = 0.0;
  BenchSummary render_build_ms;
  BenchSummary render_record_ms;
  BenchSummary render_submit_ms;
  BenchSummary input_latency_ms;
  std::map<std::string, std::vector<double>> samples;
  std::map<std::string, BenchSummary> passes;
  std::map<std::string, BenchSummary> systems;  // nothing fills it; always written
  std::map<std::string, BenchSummary> segments;
  std::map<std::string, double> counters;
};

// round(v * 1000) / 1000 with halves away from zero.
double RoundMs(double value);

nlohmann::ordered_json SummaryJson(const BenchSummary& summary);
nlohmann::ordered_json LongFramesJson(const LongFrames& frames);
nlohmann::ordered_json SummaryMapJson(const std::map<std::string, BenchSummary>& map);
nlohmann::ordered_json CounterMapJson(const std::map<std::string, double>& map);
nlohmann::ordered_json BenchReportJson(const BenchReport& report);

// The document's text, ending in one "\n".
std::string FormatJsonDocument(const nlohmann::ordered_json& document);

// Written to a temporary sibling and renamed over `path`: a failed write keeps an earlier
// report whole. False when the file could not be written.
bool WriteJsonFile(const std::string& path, const nlohmann::ordered_json& document);
bool WriteBenchReport(const std::string& path, const BenchReport& report);

}  // namespace kemlin::app::tools
