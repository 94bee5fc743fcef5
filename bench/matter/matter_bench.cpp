// The exchange ledger's seal beside std::sort of copies of the same records, and the
// property mix of a four-matter mix.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/jobs/count_allocations.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/internal/compile.h"
#include "engine/matter/internal/matter_data_file.h"

namespace {

using kemlin::matter::DrawRequest;
using kemlin::matter::Exchange;
using kemlin::matter::ExchangeLedger;

constexpr int kExchanges = 10000;
constexpr int kRequests = 1000;
constexpr std::uint16_t kAccounts = 5;

struct Records {
  std::vector<Exchange> exchanges;
  std::vector<DrawRequest> requests;
};

// A tick's records in the order several systems might post them.
const Records& TickRecords() {
  static const Records records = [] {
    Records r;
    std::mt19937_64 random(42);
    for (int i = 0; i < kExchanges; ++i) {
      Exchange e;
      e.from = static_cast<std::uint16_t>(random() % kAccounts);
      e.to = static_cast<std::uint16_t>((e.from + 1 + random() % (kAccounts - 1)) % kAccounts);
      e.matter = static_cast<std::uint16_t>(random() % 27);
      e.amount_mg = static_cast<std::int64_t>(random() % 100000) + 1;
      e.heat_mj = static_cast<std::int64_t>(random() % 1000000);
      for (auto& p : e.position_mm) p = static_cast<std::int64_t>(random() % 64000) - 32000;
      e.sender = {random(), random()};
      r.exchanges.push_back(e);
    }
    for (int i = 0; i < kRequests; ++i) {
      DrawRequest q;
      q.from = static_cast<std::uint16_t>(random() % kAccounts);
      q.to = static_cast<std::uint16_t>((q.from + 1) % kAccounts);
      q.matter = static_cast<std::uint16_t>(random() % 27);
      q.amount_mg = static_cast<std::int64_t>(random() % 100000) + 1;
      q.radius_mm = 8000;
      for (auto& p : q.position_mm) p = static_cast<std::int64_t>(random() % 64000) - 32000;
      r.requests.push_back(q);
    }
    return r;
  }();
  return records;
}

void BM_SealLedger(benchmark::State& state) {
  const Records& records = TickRecords();
  ExchangeLedger ledger;
  for (const char* name : {"flow", "body", "vessel", "organisms"}) ledger.OpenAccount(name);
  const auto tick = [&] {
    for (const Exchange& e : records.exchanges) ledger.Post(e);
    for (const DrawRequest& r : records.requests) ledger.PostRequest(r);
    ledger.Seal();
  };
  tick();
  tick();  // warm-up: both trading lists and every balance at full size
  const std::uint64_t before = HeapAllocations();
  for (auto _ : state) {
    tick();
    benchmark::DoNotOptimize(ledger.sealed.data());
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(HeapAllocations() - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * (kExchanges + kRequests));
}
BENCHMARK(BM_SealLedger)->Unit(benchmark::kMicrosecond);

// Baseline: copy the same records into kept storage and sort them by the same order.
void BM_SortCopiesBaseline(benchmark::State& state) {
  const Records& records = TickRecords();
  std::vector<Exchange> exchanges;
  std::vector<DrawRequest> requests;
  exchanges.reserve(records.exchanges.size());
  requests.reserve(records.requests.size());
  for (auto _ : state) {
    exchanges.assign(records.exchanges.begin(), records.exchanges.end());
    requests.assign(records.requests.begin(), records.requests.end());
    std::sort(exchanges.begin(), exchanges.end(),
              [](const Exchange& a, const Exchange& b) { return kemlin::matter::SealsBefore(a, b); });
    std::sort(requests.begin(), requests.end(),
              [](const DrawRequest& a, const DrawRequest& b) { return kemlin::matter::SealsBefore(a, b); });
    benchmark::DoNotOptimize(exchanges.data());
    benchmark::DoNotOptimize(requests.data());
  }
  state.SetItemsProcessed(state.iterations() * (kExchanges + kRequests));
}
BENCHMARK(BM_SortCopiesBaseline)->Unit(benchmark::kMicrosecond);

kemlin::matter::MatterTable BuiltInTable() {
  kemlin::matter::MatterTable table;
  kemlin::matter::CompileMatters(kemlin::matter::MattersData(), table);
  return table;
}

void BM_PropertyOfFourMatters(benchmark::State& state) {
  const kemlin::matter::MatterTable table = BuiltInTable();
  kemlin::matter::MatterMix mix;
  const char* names[] = {"water", "salt", "sand", "wood"};
  for (const char* name : names) {
    mix.entries[mix.count++] = {kemlin::matter::NameIndex(table.matter_names, name), 8192};
  }
  const std::uint16_t properties[] = {kemlin::matter::NameIndex(table.property_names, "hydration"),
                                      kemlin::matter::NameIndex(table.property_names, "surface_tension_n_m")};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.PropertyOf(mix, properties[i++ & 1], 1));
  }
}
BENCHMARK(BM_PropertyOfFourMatters);

}  // namespace

BENCHMARK_MAIN();
