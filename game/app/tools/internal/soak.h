#pragma once

// Looks for leaks in a long replay: samples gauges of the running game at a fixed spacing
// of ticks, fits a line to each over game time and fails a gauge whose slope exceeds the
// scenario's limit.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/app/replay/api/replay.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

// Resident memory of the process in MiB, from /proc/self/statm; negative when unknown.
double ResidentMiB();

class Soak {
 public:
  struct Sample {
    double x = 0;  // game minutes
    double y = 0;
  };
  static constexpr std::array<const char*, 4> kGauges = {"entities", "tables", "heap_mb", "rss_mb"};

  // `total` is the scenario's length in ticks.
  Soak(kecs::world world, SoakSpec spec, std::uint64_t total);
  void AfterTick(std::uint64_t tick);
  // The number of failed gauges.
  std::uint32_t Finish();

  const std::vector<Sample>& series(std::size_t gauge) const { return series_[gauge]; }

 private:
  kecs::world world_;
  std::uint64_t from_;
  std::uint64_t every_;
  std::vector<SoakLimit> limits_;
  std::size_t capacity_ = 0;
  std::array<std::vector<Sample>, 4> series_;
};

}  // namespace kemlin::app::tools
