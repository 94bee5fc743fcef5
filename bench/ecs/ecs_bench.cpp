// What the ECS vocabulary costs where it is called most: registering the traits again,
// as every component registration after the first does, and finding an entity by its
// stable identity. Each sits beside a plain hash-map baseline measured in the same run
// (as many probes as RegisterTraits resolves ids; one probe of the same identities).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/traits.h"
#include "libs/kecs/api/kecs.h"

namespace {

using kemlin::ecs::StableId;

// RegisterTraits resolves the ids of the eight trait types after its first call.
constexpr int kTraitIds = 8;

void BM_RegisterTraitsAgain(benchmark::State& state) {
  kecs::world world;
  kemlin::ecs::RegisterTraits(world);
  for (auto _ : state) {
    kemlin::ecs::RegisterTraits(world);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RegisterTraitsAgain);

void BM_BaselineTraitIdLookups(benchmark::State& state) {
  std::unordered_map<std::int32_t, std::uint64_t> ids;
  for (std::int32_t i = 0; i < 512; ++i) ids.emplace(i, 1000u + static_cast<std::uint64_t>(i));
  for (auto _ : state) {
    for (std::int32_t i = 0; i < kTraitIds; ++i) {
      std::int32_t key = i * 37;
      benchmark::DoNotOptimize(key);
      benchmark::DoNotOptimize(ids.find(key)->second);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BaselineTraitIdLookups);

// Identities in a shuffled order, so probes do not walk the map in insertion order. With
// `sequential` (range 1) they are assigned identities numbered 1, 2, 3, ... as the
// listen server gives its players and saved worlds often hold; else derived ones.
std::vector<StableId> Identities(std::size_t count, bool sequential = false) {
  std::vector<StableId> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ids.push_back(sequential ? kemlin::ecs::AssignedStableId(i + 1) : kemlin::ecs::DeriveStableId(7, i, 0x5eed));
  }
  std::shuffle(ids.begin(), ids.end(), std::mt19937_64(42));
  return ids;
}

void BM_FindByStableId(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool sequential = state.range(1) != 0;
  kecs::world world;
  world.import<kemlin::ecs::Identity>();
  std::vector<StableId> ids = Identities(count, sequential);
  for (const StableId& id : ids) world.entity().set(id);
  std::shuffle(ids.begin(), ids.end(), std::mt19937_64(7));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kemlin::ecs::FindByStableId(world, ids[next]).id());
    next = next + 1 == count ? 0 : next + 1;
  }
}
BENCHMARK(BM_FindByStableId)->Args({1000, 0})->Args({100000, 0})->Args({100000, 1});

struct PlainHash {
  std::size_t operator()(const StableId& id) const { return static_cast<std::size_t>(kemlin::ecs::StableIdHash(id)); }
};

void BM_BaselineMapProbe(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<StableId> ids = Identities(count, state.range(1) != 0);
  std::unordered_map<StableId, std::uint64_t, PlainHash> map;
  std::uint64_t entity = 1;
  for (const StableId& id : ids) map.emplace(id, entity++);
  std::shuffle(ids.begin(), ids.end(), std::mt19937_64(7));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(ids[next])->second);
    next = next + 1 == count ? 0 : next + 1;
  }
}
BENCHMARK(BM_BaselineMapProbe)->Args({1000, 0})->Args({100000, 0})->Args({100000, 1});

}  // namespace
