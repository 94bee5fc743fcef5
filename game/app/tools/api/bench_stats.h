#pragma once

// Reductions of the bench tool's per-frame and per-tick series: summaries with
// nearest-rank percentiles and hitches, the slowest frames over 25 ms, per-segment counter
// peaks and the lower median of a count series. Pure functions of their arguments.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kemlin::app::tools {

struct BenchSummary {
  std::uint64_t count = 0;
  double mean = 0.0;
  double p50 = 0.0;
  double p90 = 0.0;
  double p95 = 0.0;
  double p99 = 0.0;
  double low1 = 0.0;  // mean of the slowest 1 %, at least one sample
  double max = 0.0;
  std::uint64_t hitches = 0;
};

struct LongFrame {
  std::uint64_t frame = 0;
  std::uint64_t tick = 0;
  double ms = 0.0;
};

struct LongFrames {
  std::uint64_t count = 0;
  std::vector<LongFrame> worst;  // at most 10, slowest first
};

inline constexpr double kLongFrameMs = 25.0;
inline constexpr std::size_t kWorstFrames = 10;
inline constexpr std::size_t kHitchWindow = 30;

// Reorders its own copy of the samples.
BenchSummary Summarize(std::vector<double> samples);

// The rank-th smallest of n sorted values for the nearest-rank percentile p.
std::size_t NearestRank(double p, std::size_t n);

LongFrames FindLongFrames(const std::vector<double>& frame_ms, std::uint64_t first_frame,
                          const std::vector<std::uint64_t>& ticks);

// counters["segment/<name>/<counter>/max"] and ".../p99" for every counter that is not 0
// in some frame of a segment.
void AddSegmentCounterPeaks(const std::vector<std::string>& segment_names, const std::vector<std::int32_t>& frame_segment,
                            const std::vector<std::map<std::string, double>>& frame_counters,
                            std::map<std::string, double>& counters);

// The lower median (index (n - 1) / 2 of the sorted values); `values` is not empty.
double MedianCount(std::vector<std::int64_t> values);

}  // namespace kemlin::app::tools
