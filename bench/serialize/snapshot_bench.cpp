// Snapshot throughput for 100,000 entities with three persistent components, printed as
// bytes per second of component values beside a plain memcpy of the same bytes measured
// in the same run:
// - SaveToImage / ParseAndRestore: values in plain arrays saved with SaveSnapshot (through
//   the world seam, as a world's columns) into a file image; the image parsed and decoded
//   back into the arrays through the exact codecs;
// - WorldSave / WorldRestoreUnchanged: SaveSnapshot and RestoreSnapshot through the world
//   seam on the in-memory world (identity, position, health per entity);
// - KecsSave / KecsRestoreUnchanged / KecsRestoreIntoEmptyWorld: the same state in a kecs
//   world, saved and restored through the ECS binding.

#include "engine/ecs/api/identity.h"
#include "engine/serialize/api/bit_stream.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/snapshot.h"
#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/value_codec.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/internal/memory_world.h"
#include "engine/serialize/internal/sample_world.h"

#include <benchmark/benchmark.h>

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kemlin::serialize {
namespace {

constexpr std::size_t kEntities = 100'000;

struct Position {
  double x, y, z;
};
struct Health {
  float value;
  std::uint8_t alive;
};
struct Heading {
  float yaw, pitch;
};

const CodecType kF32{"::f32", CodecTypeKind::Float32, 4, {}};
const CodecType kF64{"::f64", CodecTypeKind::Float64, 8, {}};
const CodecType kU8{"::u8", CodecTypeKind::Primitive, 1, {}};

CodecMember Member(const char* name, const CodecType& type, std::uint32_t offset) {
  return CodecMember{name, &type, offset, 0, {}, {}, {}};
}

// Plain arrays behind the world seam: SaveSnapshot reads them as it reads a kecs world's
// columns, without the ECS library's own costs.
struct World final : StateWorld {
  std::vector<Position> positions;
  std::vector<Health> healths;
  std::vector<Heading> headings;
  std::vector<std::uint64_t> entities;
  std::vector<StableIdWords> ids;
  CodecType types[3];
  ValueCodec codecs[3];
  std::uint64_t keys[3];
  const char* names[3] = {"bench::Position", "bench::Health", "bench::Heading"};

  World() : positions(kEntities), healths(kEntities), headings(kEntities), entities(kEntities), ids(kEntities) {
    for (std::size_t i = 0; i < kEntities; ++i) {
      positions[i] = {i * 1.5, i * -0.25, 3.0};
      healths[i] = {static_cast<float>(i % 100), 1};
      headings[i] = {static_cast<float>(i) * 0.001f, 0.5f};
      entities[i] = kFirstUserEntityIndex + i;
      ids[i] = {0x0100000000000000ull | i, i};
    }
    types[0] = {"::Position", CodecTypeKind::Struct, sizeof(Position),
                {Member("x", kF64, 0), Member("y", kF64, 8), Member("z", kF64, 16)}};
    types[1] = {"::Health", CodecTypeKind::Struct, sizeof(Health),
                {Member("value", kF32, 0), Member("alive", kU8, 4)}};
    types[2] = {"::Heading", CodecTypeKind::Struct, sizeof(Heading),
                {Member("yaw", kF32, 0), Member("pitch", kF32, 4)}};
    for (int c = 0; c < 3; ++c) {
      codecs[c] = CompileValueCodec(types[c], true).codec;
      keys[c] = KeyOfText(names[c]);
    }
  }

  const void* Value(int component, std::size_t row) const {
    switch (component) {
      case 0:
        return &positions[row];
      case 1:
        return &healths[row];
      default:
        return &headings[row];
    }
  }
  void* Value(int component, std::size_t row) {
    return const_cast<void*>(static_cast<const World&>(*this).Value(component, row));
  }
  int ComponentOfKey(std::uint64_t key) const { return key == keys[0] ? 0 : key == keys[1] ? 1 : 2; }

  std::uint64_t ValueBytes() const {
    return kEntities * (sizeof(Position) + sizeof(Health) + sizeof(Heading));
  }

  // StateWorld: what a save reads. Component c has the id c + 1.
  std::vector<WorldComponent> StateComponents() const override {
    std::vector<WorldComponent> out;
    for (int c = 0; c < 3; ++c) out.push_back({std::uint64_t(c + 1), names[c], types[c].size, true, 0, false, false});
    return out;
  }
  ValueCodec CompileCodec(std::uint64_t component, bool) const override { return codecs[component - 1]; }
  void EachRow(std::uint64_t component, const RowVisitor& visit) const override {
    for (std::size_t i = 0; i < kEntities; ++i) visit(entities[i], Value(static_cast<int>(component - 1), i));
  }
  void EachRowBlock(std::uint64_t component, const BlockVisitor& visit) const override {
    visit({entities.data(), static_cast<const std::uint8_t*>(Value(static_cast<int>(component - 1), 0)), ids.data(),
           kEntities});
  }
  std::optional<const void*> SingletonValue(std::uint64_t) const override { return std::nullopt; }
  std::optional<StableIdWords> StableIdOf(std::uint64_t entity) const override {
    return ids[entity - kFirstUserEntityIndex];
  }
  std::uint64_t Tick() const override { return 1; }
  std::uint64_t Origin() const override { return 0; }
  std::vector<BlockState> CollectBlocks(StateSelection) const override { return {}; }
  // Not used by a save.
  std::uint64_t FindByStableId(StableIdWords) const override { return 0; }
  std::uint64_t CreateWithStableId(StableIdWords) override { return 0; }
  bool IsAlive(std::uint64_t) const override { return false; }
  std::uint64_t AliveAtIndex(std::uint32_t) const override { return 0; }
  bool MakeAlive(std::uint64_t) override { return false; }
  std::uint64_t EntityIndexLimit() const override { return 0; }
  void Delete(std::uint64_t) override {}
  bool Has(std::uint64_t, std::uint64_t) const override { return false; }
  const void* Get(std::uint64_t, std::uint64_t) const override { return nullptr; }
  void Set(std::uint64_t, std::uint64_t, const void*) override {}
  void Remove(std::uint64_t, std::uint64_t) override {}
  void SetTick(std::uint64_t) override {}
  BlockRestoreCounts RestoreBlocks(StateSelection, std::span<const StateEntry>) override { return {}; }
};

Snapshot Save(const World& world) { return SaveSnapshot(world, kSelectAll); }

// Decodes as RestoreSnapshot does: exact codecs copy their bytes straight in.
void Restore(World& world, const Snapshot& snapshot) {
  std::optional<std::size_t> copy_sizes[3];
  for (int c = 0; c < 3; ++c) copy_sizes[c] = ByteCopySize(world.codecs[c]);
  for (const StateEntry& entry : snapshot.entries) {
    const int c = world.ComponentOfKey(entry.key);
    if (copy_sizes[c] && entry.bytes.size() >= *copy_sizes[c]) {
      CopyInValue(world.codecs[c], entry.bytes.data(), world.Value(c, entry.lo));
      continue;
    }
    BitReader reader(entry.bytes);
    DecodeValue(world.codecs[c], reader, world.Value(c, entry.lo));
  }
}

void SetBytes(benchmark::State& state, std::uint64_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const World world;
  std::vector<std::uint8_t> out(world.ValueBytes());
  for (auto _ : state) {
    std::uint8_t* at = out.data();
    std::memcpy(at, world.positions.data(), kEntities * sizeof(Position));
    at += kEntities * sizeof(Position);
    std::memcpy(at, world.healths.data(), kEntities * sizeof(Health));
    at += kEntities * sizeof(Health);
    std::memcpy(at, world.headings.data(), kEntities * sizeof(Heading));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, world.ValueBytes());
}

void BM_SaveToImage(benchmark::State& state) {
  const World world;
  for (auto _ : state) {
    std::vector<std::uint8_t> image = EncodeSnapshot(Save(world));
    benchmark::DoNotOptimize(image.data());
  }
  SetBytes(state, world.ValueBytes());
}

void BM_ParseAndRestore(benchmark::State& state) {
  World world;
  const std::vector<std::uint8_t> image = EncodeSnapshot(Save(world));
  for (auto _ : state) {
    Snapshot parsed;
    if (!ParseSnapshot(image, parsed)) state.SkipWithError("image refused");
    Restore(world, parsed);
    benchmark::DoNotOptimize(world.positions.data());
  }
  SetBytes(state, world.ValueBytes());
  state.counters["image_bytes"] = static_cast<double>(image.size());
}

struct PopulatedWorld {
  MemoryWorld world;
  sample::Ids ids = sample::Register(world);

  PopulatedWorld() {
    for (std::size_t i = 0; i < kEntities; ++i) {
      const std::uint64_t entity = world.Create();
      world.SetStableId(entity, {1, i});
      world.Put(entity, ids.position, sample::Position{static_cast<float>(i % 100), 2.5f});
      world.Put(entity, ids.health, sample::Health{static_cast<std::int32_t>(i), 1});
    }
  }
  static std::uint64_t ValueBytes() {
    return kEntities * (sizeof(StableIdWords) + sizeof(sample::Position) + sizeof(sample::Health));
  }
};

void BM_WorldMemcpyBaseline(benchmark::State& state) {
  std::vector<std::uint8_t> from(PopulatedWorld::ValueBytes(), 1);
  std::vector<std::uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, from.size());
}

void BM_WorldSave(benchmark::State& state) {
  const PopulatedWorld populated;
  for (auto _ : state) {
    Snapshot snapshot = SaveSnapshot(populated.world, kSelectAll);
    benchmark::DoNotOptimize(snapshot.entries.data());
  }
  SetBytes(state, PopulatedWorld::ValueBytes());
}

void BM_WorldRestoreUnchanged(benchmark::State& state) {
  PopulatedWorld populated;
  const Snapshot snapshot = SaveSnapshot(populated.world, kSelectAll);
  for (auto _ : state) {
    const RestoreCounts counts = RestoreSnapshot(populated.world, snapshot, kSelectAll);
    if (counts.set != 0) state.SkipWithError("restore onto the saved state set values");
  }
  SetBytes(state, PopulatedWorld::ValueBytes());
}

struct KecsWorld {
  kecs::world world;
  kecs::entity_t persistent = 0;
  kecs::entity_t stable_id = 0;

  explicit KecsWorld(bool populate) {
    // The identity module registers the traits and StableId with its index, which restore
    // finds entities through.
    world.import<ecs::Identity>();
    persistent = world.id<ecs::trait::Persistent>();
    stable_id = world.id<ecs::StableId>();
    const kecs::entity_t position = world.component<sample::Position>().id();
    (void)kecs::meta::struct_builder(world, position).member<float>("x").member<float>("y").build();
    const kecs::entity_t health = world.component<sample::Health>().id();
    (void)kecs::meta::struct_builder(world, health).member<std::int32_t>("hp").member<std::uint8_t>("armour").build();
    for (kecs::entity_t c : {stable_id, position, health}) world.entity(c).add(persistent);
    if (!populate) return;
    for (std::size_t i = 0; i < kEntities; ++i) {
      const StableIdWords id{1, i};
      kecs::entity e = world.entity();
      (void)e.set_ptr(stable_id, sizeof id, &id);
      e.set(sample::Position{static_cast<float>(i % 100), 2.5f});
      e.set(sample::Health{static_cast<std::int32_t>(i), 1});
    }
  }
};

void BM_KecsSave(benchmark::State& state) {
  const KecsWorld populated(true);
  for (auto _ : state) {
    Snapshot snapshot = SaveSnapshot(populated.world, kSelectAll);
    benchmark::DoNotOptimize(snapshot.entries.data());
  }
  SetBytes(state, PopulatedWorld::ValueBytes());
}

void BM_KecsRestoreUnchanged(benchmark::State& state) {
  const KecsWorld populated(true);
  const Snapshot snapshot = SaveSnapshot(populated.world, kSelectAll);
  for (auto _ : state) {
    const RestoreCounts counts = RestoreSnapshot(populated.world, snapshot, kSelectAll);
    if (counts.set != 0 || counts.made != 0) state.SkipWithError("restore onto the saved state changed it");
  }
  SetBytes(state, PopulatedWorld::ValueBytes());
}

void BM_KecsRestoreIntoEmptyWorld(benchmark::State& state) {
  const KecsWorld populated(true);
  const Snapshot snapshot = SaveSnapshot(populated.world, kSelectAll);
  for (auto _ : state) {
    state.PauseTiming();
    auto empty = std::make_unique<KecsWorld>(false);
    state.ResumeTiming();
    const RestoreCounts counts = RestoreSnapshot(empty->world, snapshot, kSelectAll);
    if (counts.made != kEntities) state.SkipWithError("restore did not make every entity");
    state.PauseTiming();
    empty.reset();
    state.ResumeTiming();
  }
  SetBytes(state, PopulatedWorld::ValueBytes());
}

BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveToImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndRestore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldMemcpyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldRestoreUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KecsSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KecsRestoreUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KecsRestoreIntoEmptyWorld)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemlin::serialize
