#include "game/app/tools/internal/soak.h"

#include "engine/log/api/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kemlin::app::tools {

double ResidentMiB() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return -1;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (read != 2 || page <= 0) return -1;
  return static_cast<double>(resident) * static_cast<double>(page) / (1024.0 * 1024.0);
}

Soak::Soak(kecs::world world, SoakSpec spec, std::uint64_t total)
    : world_(world), from_(spec.from), every_(spec.every), limits_(std::move(spec.limits)) {
  capacity_ = total < from_ ? 0 : static_cast<std::size_t>((total - from_) / every_ + 1);
  for (std::vector<Sample>& series : series_) series.reserve(capacity_);
}

void Soak::AfterTick(std::uint64_t tick) {
  if (tick < from_ || (tick - from_) % every_ != 0) return;
  const double x = static_cast<double>(tick) / 3840.0;
  // No live-heap figure exists in this build, so "heap_mb" has no samples.
  const double values[4] = {static_cast<double>(world_.entity_count()), static_cast<double>(world_.table_count()),
                            -1.0, ResidentMiB()};
  for (std::size_t g = 0; g < series_.size(); ++g) {
    if (values[g] < 0 || series_[g].size() >= capacity_) continue;
    series_[g].push_back({x, values[g]});
  }
}

std::uint32_t Soak::Finish() {
  std::uint32_t failures = 0;
  for (std::size_t g = 0; g < series_.size(); ++g) {
    const char* gauge = kGauges[g];
    const auto limit = std::find_if(limits_.begin(), limits_.end(), [gauge](const SoakLimit& l) { return l.gauge == gauge; });
    const bool limited = limit != limits_.end();
    const std::vector<Sample>& samples = series_[g];
    if (samples.size() < 2) {
      if (limited) {
        ++failures;
        KEMLIN_LOG_ERROR("soak {}: {} samples, too few for a slope (the run ended before tick {} + 2 x {})", gauge,
                         samples.size(), from_, every_);
      }
      continue;
    }
    const double n = static_cast<double>(samples.size());
    double mean_x = 0, mean_y = 0;
    for (const Sample& s : samples) {
      mean_x += s.x / n;
      mean_y += s.y / n;
    }
    double sxx = 0, sxy = 0, low = samples.front().y, high = samples.front().y;
    for (const Sample& s : samples) {
      sxx += (s.x - mean_x) * (s.x - mean_x);
      sxy += (s.x - mean_x) * (s.y - mean_y);
      low = std::min(low, s.y);
      high = std::max(high, s.y);
    }
    const double slope = sxx > 0 ? sxy / sxx : 0.0;
    const std::string line =
        fmt::format("soak {}: {:.6g} -> {:.6g} (min {:.6g}, max {:.6g}) over {:.3g} game minutes, slope {:+.4g}/min",
                    gauge, samples.front().y, samples.back().y, low, high, samples.back().x - samples.front().x, slope);
    if (limited && slope > limit->max_per_minute) {
      ++failures;
      KEMLIN_LOG_ERROR("{}; over the max {:.4g}/min: it grows as if it leaks", line, limit->max_per_minute);
    } else {
      KEMLIN_LOG_INFO("{}{}", line, limited ? fmt::format(" (max {:.4g})", limit->max_per_minute) : std::string());
    }
  }
  return failures;
}

}  // namespace kemlin::app::tools
