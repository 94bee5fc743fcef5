// A replay checkpoint over 100,000 entities with three persistent components (identity,
// position, health): the state hash and the per-component hashes, beside XXH3-64 over
// the same value bytes measured in the same run.
// - Checkpoint: one walk whose parts give both the state hash and the component hashes
//   (what the replay tool takes at each checkpoint);
// - HashStateThenHashComponents: the two calls one after the other (two walks);
// - CheckpointShuffled: the same checkpoint of a world whose entities were made out of
//   identity order, so every component's rows are sorted before they are digested;
// - Xxh3OverValues: XXH3-64 of the entities' value bytes laid out in one buffer (the
//   baseline);
// - Xxh3OverDigestInput: XXH3-64 of as many bytes as the checkpoint's digests read (every
//   row adds its 24-byte key and count to its value), the floor of any walk.
// Each prints bytes per second of value bytes; the target is within 3x of the baseline.

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/serialize/api/component_hashes.h"
#include "engine/serialize/api/ecs_state.h"
#include "libs/kecs/api/kecs.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kemlin::bench_replay {

struct Health {
  std::int32_t hp = 0;
  std::uint8_t armour = 0;
  static constexpr std::array<ecs::MemberDecl, 2> Members() {
    return {ecs::Member<std::int32_t>("hp", offsetof(Health, hp)),
            ecs::Member<std::uint8_t>("armour", offsetof(Health, armour))};
  }
};

namespace {

constexpr std::size_t kEntities = 100'000;
// StableId 16 + Position 24 + Health 5 bytes of values per entity.
constexpr std::size_t kValueBytes = kEntities * (16 + 24 + 5);

// Each row of the three components adds its entity key (16 bytes) and byte count (8) to
// its value in the digests' input, and each component its key.
constexpr std::size_t kDigestInputBytes = kValueBytes + kEntities * 3 * 24 + 3 * 8;

struct World {
  kecs::world world;
  std::vector<std::uint8_t> values;  // the same values, back to back

  explicit World(bool shuffled = false) {
    world.import<ecs::Identity>();
    ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<ecs::Position>(world));
    ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Health>(world));
    values.reserve(kValueBytes);
    for (std::size_t n = 0; n < kEntities; ++n) {
      // A fixed permutation (a stride coprime with the count) when shuffled.
      const std::size_t i = shuffled ? (n * 7919) % kEntities : n;
      const ecs::StableId id{0x8000000000000000ull, i + 1};
      const ecs::Position position{i * 1.5, i * -0.25, 3.0};
      const Health health{static_cast<std::int32_t>(i % 100), 1};
      world.entity().set(id).set(position).set(health);
      Append(&id, 16);
      Append(&position, 24);
      Append(&health, 5);
    }
  }
  void Append(const void* p, std::size_t n) {
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    values.insert(values.end(), bytes, bytes + n);
  }
};

World& Shared() {
  static World world;
  return world;
}

World& Shuffled() {
  static World world(true);
  return world;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kValueBytes));
}

void BM_Checkpoint(benchmark::State& state) {
  World& w = Shared();
  for (auto _ : state) {
    const std::vector<serialize::StatePart> parts = serialize::CollectStateParts(w.world, serialize::kSelectAll);
    const std::uint64_t hash = serialize::HashStateParts(parts);
    const std::vector<serialize::ComponentHash> components = serialize::ComponentHashesOf(parts);
    benchmark::DoNotOptimize(hash);
    benchmark::DoNotOptimize(components.data());
  }
  SetBytes(state);
}

void BM_CheckpointShuffled(benchmark::State& state) {
  World& w = Shuffled();
  for (auto _ : state) {
    const std::vector<serialize::StatePart> parts = serialize::CollectStateParts(w.world, serialize::kSelectAll);
    benchmark::DoNotOptimize(serialize::HashStateParts(parts));
  }
  SetBytes(state);
}

void BM_HashStateThenHashComponents(benchmark::State& state) {
  World& w = Shared();
  for (auto _ : state) {
    const std::uint64_t hash = serialize::HashState(w.world, serialize::kSelectAll);
    const std::vector<serialize::ComponentHash> components = serialize::HashComponents(w.world, serialize::kSelectAll);
    benchmark::DoNotOptimize(hash);
    benchmark::DoNotOptimize(components.data());
  }
  SetBytes(state);
}

void BM_Xxh3OverValues(benchmark::State& state) {
  World& w = Shared();
  if (w.values.size() != kValueBytes) state.SkipWithError("value bytes miscounted");
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(w.values.data(), w.values.size()));
  SetBytes(state);
}

void BM_Xxh3OverDigestInput(benchmark::State& state) {
  std::vector<std::uint8_t> input(kDigestInputBytes);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 131);
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(input.data(), input.size()));
  SetBytes(state);
}

BENCHMARK(BM_Checkpoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckpointShuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashStateThenHashComponents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xxh3OverValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xxh3OverDigestInput)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemlin::bench_replay

