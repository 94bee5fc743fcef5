#pragma once

// The measured loop both reader benchmarks share: one batch of requests per iteration,
// waited for and collected from channel 0, and the figure as the "MB" rate counter.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "engine/io/api/reader.h"

namespace kemlin::io {

inline void RunReaderBatches(benchmark::State& state, Reader& reader,
                             std::span<const Request> requests, const char* failure) {
  std::vector<Completion> completions;
  completions.reserve(requests.size());
  for (auto _ : state) {
    reader.Submit(requests);
    reader.WaitAll();
    completions.clear();
    reader.Poll(completions, 0);
    for (const Completion& completion : completions) {
      if (!completion.ok) state.SkipWithError(failure);
    }
  }
}

inline void SetMegabytesPerSecond(benchmark::State& state, std::uint64_t bytes_per_iteration) {
  const double megabytes = static_cast<double>(state.iterations()) *
                           static_cast<double>(bytes_per_iteration) / 1e6;
  state.counters["MB"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate);
}

}  // namespace kemlin::io
