#include "game/app/tools/api/bench_stats.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kemlin::app::tools {

namespace {

constexpr double kHitchRatio = 2.0;
constexpr double kHitchExcess = 8.0;
constexpr double kSegmentPercentile = 0.99;

// Hitches counted in the given order against the median of up to 30 samples before each.
// The window is kept sorted as it slides: one sample leaves and one joins per step, each a
// binary search and a shift of at most 30 values.
std::uint64_t CountHitches(const std::vector<double>& x) {
  std::uint64_t hitches = 0;
  std::array<double, kHitchWindow> window{};
  std::size_t w = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double joining = x[i - 1];
    if (w == kHitchWindow) {
      const double leaving = x[i - 1 - kHitchWindow];
      // Any copy of an equal value will do: the window's values are what counts.
      auto* at = std::lower_bound(window.data(), window.data() + w, leaving);
      std::copy(at + 1, window.data() + w, at);
      --w;
    }
    auto* at = std::upper_bound(window.data(), window.data() + w, joining);
    std::copy_backward(at, window.data() + w, window.data() + w + 1);
    *at = joining;
    ++w;
    const double m = window[w / 2];
    if (x[i] > kHitchRatio * m && x[i] - m >= kHitchExcess) ++hitches;
  }
  return hitches;
}

}  // namespace

std::size_t NearestRank(double p, std::size_t n) {
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(n)));
  if (rank > n) rank = n;
  if (rank == 0) rank = 1;
  return rank;
}

BenchSummary Summarize(std::vector<double> samples) {
  BenchSummary out;
  const std::size_t n = samples.size();
  if (n == 0) return out;
  out.hitches = CountHitches(samples);
  std::sort(samples.begin(), samples.end());
  out.count = n;
  double sum = 0.0;
  for (double v : samples) sum += v;
  out.mean = sum / static_cast<double>(n);
  out.p50 = samples[NearestRank(0.5, n) - 1];
  out.p90 = samples[NearestRank(0.9, n) - 1];
  out.p95 = samples[NearestRank(0.95, n) - 1];
  out.p99 = samples[NearestRank(0.99, n) - 1];
  std::size_t k = n / 100;
  if (k == 0) k = 1;
  double slow = 0.0;
  for (std::size_t i = n - k; i < n; ++i) slow += samples[i];
  out.low1 = slow / static_cast<double>(k);
  out.max = samples.back();
  return out;
}

LongFrames FindLongFrames(const std::vector<double>& frame_ms, std::uint64_t first_frame,
                          const std::vector<std::uint64_t>& ticks) {
  LongFrames out;
  for (std::size_t i = 0; i < frame_ms.size(); ++i) {
    if (!(frame_ms[i] > kLongFrameMs)) continue;
    ++out.count;
    out.worst.push_back({first_frame + i, i < ticks.size() ? ticks[i] : 0, frame_ms[i]});
  }
  std::stable_sort(out.worst.begin(), out.worst.end(),
                   [](const LongFrame& a, const LongFrame& b) { return a.ms > b.ms; });
  if (out.worst.size() > kWorstFrames) out.worst.resize(kWorstFrames);
  return out;
}

void AddSegmentCounterPeaks(const std::vector<std::string>& segment_names, const std::vector<std::int32_t>& frame_segment,
                            const std::vector<std::map<std::string, double>>& frame_counters,
                            std::map<std::string, double>& counters) {
  const std::size_t frames = std::min(frame_segment.size(), frame_counters.size());
  for (std::size_t g = 0; g < segment_names.size(); ++g) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < frames; ++i) {
      if (frame_segment[i] >= 0 && static_cast<std::size_t>(frame_segment[i]) == g) members.push_back(i);
    }
    std::map<std::string, bool> names;  // ascending byte order
    for (std::size_t i : members) {
      for (const auto& [name, value] : frame_counters[i]) {
        if (value != 0.0) names[name] = true;
      }
    }
    for (const auto& entry : names) {
      const std::string& name = entry.first;
      std::vector<double> values;
      values.reserve(members.size());
      for (std::size_t i : members) {
        const auto found = frame_counters[i].find(name);
        values.push_back(found == frame_counters[i].end() ? 0.0 : found->second);
      }
      std::sort(values.begin(), values.end());
      const std::string key = "segment/" + segment_names[g] + "/" + name;
      counters[key + "/max"] = values.back();
      counters[key + "/p99"] = values[NearestRank(kSegmentPercentile, values.size()) - 1];
    }
  }
}

double MedianCount(std::vector<std::int64_t> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), middle, values.end());
  return static_cast<double>(*middle);
}

}  // namespace kemlin::app::tools
