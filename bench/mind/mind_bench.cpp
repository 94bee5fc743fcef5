// "MindThink": 10,000 minds thinking every tick over 1,000 adverts with the shipped mind
// table, with the caller alone, one frame worker and sixteen, beside a plain loop doing
// the same urgencies, scores, top-3 insertion and pick over flat arrays on one thread.
// "BodyNeedsWrite": 10,000 bodies due every tick with three stocks, beside a plain loop
// evaluating the same stocks and deficits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/jobs/count_allocations.h"
#include "engine/body_needs/api/body_needs.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/parallel_for.h"
#include "engine/jobs/plugin/jobs_module.h"
#include "engine/life/api/life.h"
#include "engine/mind/api/mind.h"
#include "engine/text/api/fnv1a.h"
#include "libs/kecs/api/kecs.h"

namespace {

namespace mind = kemlin::mind;
namespace life = kemlin::life;
using kemlin::ecs::Position;
using kemlin::ecs::StableId;

constexpr int kMinds = 10000;
constexpr int kAdverts = 1000;

mind::Advert AdvertOf(int j) {
  mind::Advert advert;
  advert.count = static_cast<std::uint8_t>(1 + j % 4);
  for (int k = 0; k < 4; ++k) {
    advert.drives[k] = static_cast<std::uint8_t>((j + 3 * k) % 6);
    advert.amounts[k] = (j * 1237 + k * 7919) % 65537;
  }
  advert.range_m = 150.0f;
  return advert;
}

Position MindAt(int i) { return {static_cast<double>(i % 100) * 3.0, 0, static_cast<double>(i / 100) * 3.0}; }
Position AdvertAt(int j) { return {static_cast<double>(j % 37) * 8.0, 0, static_cast<double>(j / 37) * 11.0}; }
std::int32_t DeficitOf(int i, int d) { return (i * 7919 + d * 104729) % 65537; }

void MindThink(benchmark::State& state) {
  const auto threads = static_cast<std::int32_t>(state.range(0));
  kecs::world world;
  if (threads > 0) {
    world.set(kemlin::jobs::PoolSettings{threads, nullptr, false});
    world.import<kemlin::jobs::JobsModule>();
  }
  world.import<mind::Minds>();
  for (int j = 0; j < kAdverts; ++j) {
    world.entity().set(kemlin::ecs::AssignedStableId(100000 + j)).set(AdvertAt(j)).set(AdvertOf(j));
  }
  for (int i = 0; i < kMinds; ++i) {
    mind::DriveInputs inputs;
    for (int d = 0; d < 6; ++d) inputs.deficit[d] = DeficitOf(i, d);
    world.entity()
        .set(kemlin::ecs::AssignedStableId(i + 1))
        .set(MindAt(i))
        .add<mind::Mind>()
        .set(inputs)
        .set(mind::Mood{})
        .set(mind::Temperament{})
        .set(mind::Thinker{0, 1})
        .set(mind::Choice{});
  }
  const kecs::entity_t adverts = world.lookup("::kemlin::mind::Minds::MindAdverts");
  const kecs::entity_t think = world.lookup("::kemlin::mind::Minds::MindThink");
  if (adverts == 0 || think == 0) {
    state.SkipWithError("mind systems not found");
    return;
  }
  world.run(adverts, 1.0f / 64);  // the table and this tick's adverts
  for (int i = 0; i < 3; ++i) {
    ++world.get_mut<mind::MindClock>()->ticks;
    world.run(think, 1.0f / 64);
  }
  const std::uint64_t before = HeapAllocations();
  for (auto _ : state) {
    ++world.get_mut<mind::MindClock>()->ticks;
    world.run(think, 1.0f / 64);
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(HeapAllocations() - before) / static_cast<double>(state.iterations()));
  // Workers the last tick's loop recruited beside the caller.
  state.counters["recruits"] = static_cast<double>(kemlin::jobs::LastParallelForStats().last_recruits);
  state.SetItemsProcessed(state.iterations() * kMinds);
}
BENCHMARK(MindThink)->Arg(0)->Arg(3)->Arg(18)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work over flat arrays on one thread.
void PlainMinds(benchmark::State& state) {
  const mind::MindRows rows = mind::CompileMinds(*mind::CurrentMinds()).rows;
  std::vector<std::int32_t> deficits(static_cast<std::size_t>(kMinds) * 16, 0);
  std::vector<double> mx(kMinds), my(kMinds), mz(kMinds);
  std::vector<std::uint64_t> lo(kMinds);
  std::vector<std::uint64_t> target(kMinds, 0);
  for (int i = 0; i < kMinds; ++i) {
    for (int d = 0; d < 6; ++d) deficits[static_cast<std::size_t>(i) * 16 + d] = DeficitOf(i, d);
    const Position p = MindAt(i);
    mx[i] = p.x;
    my[i] = p.y;
    mz[i] = p.z;
    lo[i] = static_cast<std::uint64_t>(i + 1);
  }
  std::vector<double> ax(kAdverts), ay(kAdverts), az(kAdverts), ar(kAdverts);
  std::vector<std::uint8_t> count(kAdverts);
  std::vector<std::uint8_t> drives(static_cast<std::size_t>(kAdverts) * 4);
  std::vector<std::int32_t> amounts(static_cast<std::size_t>(kAdverts) * 4);
  std::vector<std::uint64_t> ids(kAdverts);
  for (int j = 0; j < kAdverts; ++j) {
    const Position p = AdvertAt(j);
    const mind::Advert a = AdvertOf(j);
    ax[j] = p.x;
    ay[j] = p.y;
    az[j] = p.z;
    ar[j] = static_cast<double>(a.range_m);
    count[j] = a.count;
    for (int k = 0; k < 4; ++k) {
      drives[static_cast<std::size_t>(j) * 4 + k] = a.drives[k];
      amounts[static_cast<std::size_t>(j) * 4 + k] = a.amounts[k];
    }
    ids[j] = static_cast<std::uint64_t>(100000 + j);
  }
  const std::size_t n = rows.drives.size();
  const double cost = static_cast<double>(rows.cost_per_m);
  std::uint64_t now = 1;
  const mind::Mood mood;
  auto tick = [&] {
    ++now;
    for (int i = 0; i < kMinds; ++i) {
      std::int64_t urgency[16];
      mind::Urgencies(rows, &deficits[static_cast<std::size_t>(i) * 16], mood.stress, urgency);
      std::int64_t score[3];
      int which[3];
      int size = 0;
      for (int j = 0; j < kAdverts; ++j) {
        std::int64_t total = 0;
        for (int k = 0; k < std::min<int>(count[j], 4); ++k) {
          const std::uint8_t d = drives[static_cast<std::size_t>(j) * 4 + k];
          if (d < n) total += static_cast<std::int64_t>(amounts[static_cast<std::size_t>(j) * 4 + k]) * urgency[d] / 65536;
        }
        if (total <= 0) continue;
        const double dx = ax[j] - mx[i], dy = ay[j] - my[i], dz = az[j] - mz[i];
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (!(d2 <= ar[j] * ar[j])) continue;
        total -= static_cast<std::int64_t>(cost * std::sqrt(d2));
        if (ids[j] == target[i]) total += rows.momentum;
        if (total < rows.min_score) continue;
        int at;
        if (size < 3) {
          at = size++;
        } else if (total > score[2]) {
          at = 2;
        } else {
          continue;
        }
        score[at] = total;
        which[at] = j;
        while (at > 0 && score[at] > score[at - 1]) {
          std::swap(score[at], score[at - 1]);
          std::swap(which[at], which[at - 1]);
          --at;
        }
      }
      if (size == 0) {
        target[i] = 0;
        continue;
      }
      std::int64_t sum = 0;
      for (int s = 0; s < size; ++s) sum += score[s];
      const std::uint64_t o = mind::PickValue(0, StableId{0x8000000000000000ull, lo[i]}, now) % static_cast<std::uint64_t>(sum);
      const int pick = o < static_cast<std::uint64_t>(score[0]) ? 0 : (size == 2 || o - score[0] < static_cast<std::uint64_t>(score[1]) ? 1 : 2);
      target[i] = ids[which[std::min(pick, size - 1)]];
    }
  };
  tick();
  for (auto _ : state) {
    tick();
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations() * kMinds);
}
BENCHMARK(PlainMinds)->Unit(benchmark::kMillisecond);

// --- Body needs ------------------------------------------------------------------------

life::StockRule Rule(const char* drive, std::int64_t max, std::int64_t comfortable, std::int32_t units,
                     std::uint32_t period) {
  life::StockRule rule;
  rule.drive_key = kemlin::text::Fnv1a64(drive);
  rule.max = max;
  rule.start = max;
  rule.comfortable = comfortable;
  rule.units = units;
  rule.period = period;
  return rule;
}

life::SpeciesTable Human() {
  life::SpeciesRow row;
  row.slots[0] = Rule("hunger", 40000000, 25000000, -2, 1);
  row.slots[1] = Rule("rest", 5529600, 1843200, -1, 1);
  row.slots[2] = Rule("thirst", 3000000, 2000000, -125, 276);
  row.stock_count = 3;
  life::SpeciesTable table;
  table.rows = {row};
  table.names = {"human"};
  table.keys = {kemlin::text::Fnv1a64("human")};
  table.retired = {0};
  table.order = {0};
  return table;
}

life::BodyStocks StocksOf(int i) {
  life::BodyStocks stocks;
  stocks.species = kemlin::text::Fnv1a64("human");
  stocks.stocks[0] = life::BodyStock{20000000 + i * 1000, 0, -2, 1, 0, 0};
  stocks.stocks[1] = life::BodyStock{1843200 + i * 300, 0, -1, 1, 0, 0};
  stocks.stocks[2] = life::BodyStock{1500000 + i * 100, 0, -125, 276, 0, 0};
  return stocks;
}

void BodyNeedsWrite(benchmark::State& state) {
  kecs::world world;
  world.import<mind::Minds>();
  world.import<life::Life>();
  world.import<kemlin::body_needs::BodyNeeds>();
  world.set(Human());
  mind::DriveKeys keys;
  const char* names[] = {"thirst", "hunger", "rest", "warmth", "safety", "company"};
  for (int i = 0; i < 6; ++i) keys.keys[i] = kemlin::text::Fnv1a64(names[i]);
  keys.count = 6;
  world.set(keys);
  world.set(mind::MindClock{1000});
  world.set(life::LifeClock{1000});
  for (int i = 0; i < kMinds; ++i) {
    world.entity().set(StocksOf(i)).set(mind::DriveInputs{}).set(mind::Thinker{1001, 0}).set(mind::Choice{});
  }
  const kecs::entity_t write = world.lookup("::kemlin::body_needs::BodyNeeds::BodyNeedsWrite");
  if (write == 0) {
    state.SkipWithError("BodyNeedsWrite not found");
    return;
  }
  for (int i = 0; i < 3; ++i) world.run(write, 1.0f / 64);
  const std::uint64_t before = HeapAllocations();
  for (auto _ : state) {
    world.run(write, 1.0f / 64);
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(HeapAllocations() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * kMinds);
}
BENCHMARK(BodyNeedsWrite)->Unit(benchmark::kMicrosecond);

// The same stocks and deficits over flat arrays.
void PlainNeeds(benchmark::State& state) {
  const life::SpeciesTable table = Human();
  const life::SpeciesRow& row = table.rows[0];
  std::vector<life::BodyStocks> bodies;
  for (int i = 0; i < kMinds; ++i) bodies.push_back(StocksOf(i));
  std::vector<std::int32_t> deficits(static_cast<std::size_t>(kMinds) * 16, 0);
  const std::uint64_t t = 1001;
  for (auto _ : state) {
    for (int i = 0; i < kMinds; ++i) {
      std::int32_t* out = &deficits[static_cast<std::size_t>(i) * 16];
      for (int d = 0; d < 16; ++d) out[d] = 0;
      out[1] = static_cast<std::int32_t>(life::StockDeficit(life::StockAmountAt(bodies[i].stocks[0], row.slots[0], t), row.slots[0]));
      out[2] = static_cast<std::int32_t>(life::StockDeficit(life::StockAmountAt(bodies[i].stocks[1], row.slots[1], t), row.slots[1]));
      out[0] = static_cast<std::int32_t>(life::StockDeficit(life::StockAmountAt(bodies[i].stocks[2], row.slots[2], t), row.slots[2]));
    }
    benchmark::DoNotOptimize(deficits.data());
  }
  state.SetItemsProcessed(state.iterations() * kMinds);
}
BENCHMARK(PlainNeeds)->Unit(benchmark::kMicrosecond);

}  // namespace
