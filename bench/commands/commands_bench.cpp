// What the command log's seal costs: 10,000 records posted in random order, sealed,
// beside std::sort of copies of the same records by the same key in the same run. The
// seal's counter `allocs` must stay 0: after warm-up it reuses both lists' storage.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "bench/jobs/count_allocations.h"
#include "engine/commands/api/command_log.h"

namespace {

using kemlin::commands::CommandLog;
using kemlin::commands::CommandRecord;

constexpr std::size_t kRecords = 10000;

std::vector<CommandRecord> ShuffledRecords() {
  std::mt19937_64 random(42);
  std::vector<CommandRecord> records(kRecords);
  for (CommandRecord& r : records) {
    r.tick = 7;
    r.type = static_cast<std::uint16_t>(1 + random() % 4);
    r.issuer = {0x8000000000000000ull | (random() % 2000), random() % 4};
    for (std::size_t i = 0; i < 24; ++i) r.payload[i] = static_cast<std::uint8_t>(random());
  }
  std::shuffle(records.begin(), records.end(), random);
  return records;
}

void BM_Seal(benchmark::State& state) {
  const std::vector<CommandRecord> posted = ShuffledRecords();
  CommandLog log;
  log.pending.reserve(kRecords);
  log.sealed.reserve(kRecords);
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    log.pending.assign(posted.begin(), posted.end());
    const std::uint64_t before = HeapAllocations();
    kemlin::commands::Seal(log);
    allocations += HeapAllocations() - before;
    benchmark::DoNotOptimize(log.sealed.data());
  }
  state.counters["allocs"] = static_cast<double>(allocations);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMicrosecond);

void BM_BaselineStdSort(benchmark::State& state) {
  const std::vector<CommandRecord> posted = ShuffledRecords();
  std::vector<CommandRecord> copy;
  copy.reserve(kRecords);
  for (auto _ : state) {
    copy.assign(posted.begin(), posted.end());
    std::sort(copy.begin(), copy.end(), [](const CommandRecord& a, const CommandRecord& b) {
      const auto ka = std::tie(a.tick, a.issuer.hi, a.issuer.lo, a.type, a.aux);
      const auto kb = std::tie(b.tick, b.issuer.hi, b.issuer.lo, b.type, b.aux);
      if (ka != kb) return ka < kb;
      return std::memcmp(a.payload, b.payload, sizeof(a.payload)) < 0;
    });
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
}
BENCHMARK(BM_BaselineStdSort)->Unit(benchmark::kMicrosecond);

}  // namespace
