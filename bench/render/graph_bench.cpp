// The render graph's per-frame costs beside what the same work costs done by hand:
// Build of an unchanged world of 200 passes (reused) beside a full rebuild and beside a bare
// loop reading the same components of 200 entities; Intern of an existing list beside an
// absl::flat_hash_map look-up of the same entries; SlotMap::Get beside vector indexing.

#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/slot_map.h"
#include "libs/kecs/api/kecs.h"

namespace {

using namespace kemlin::render;

constexpr int kPasses = 200;

std::vector<std::string>& Names() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kPasses; ++i) out.push_back("Pass" + std::to_string(i));
    return out;
  }();
  return names;
}

struct World {
  kecs::world world;
  World() {
    graph::RegisterComponents(world);
    for (int i = 0; i < kPasses; ++i) {
      std::uint32_t reads = 0;
      std::uint32_t writes = 0;
      if (i > 0) graph::ResourceLists::Append(reads, {Names()[i - 1], 0x40, 0});
      graph::ResourceLists::Append(writes, {Names()[i], 0x80, 0});
      graph::TextureCreate texture{Names()[i], {}, 0x80, 0};
      const std::uint32_t textures = graph::TextureLists::Intern(std::span(&texture, 1));
      kecs::entity e = world.entity(Names()[i].c_str());
      e.set(graph::RenderPass{1, static_cast<std::int16_t>(i)});
      e.set(graph::Reads{reads});
      e.set(graph::Writes{writes});
      e.set(graph::Creates{textures, 0});
      e.set(graph::PassExecute{graph::AddPassCallback([](const graph::PassContext&) {})});
      if (i == kPasses - 1) e.add<graph::SideEffect>();
    }
  }
};

void BM_BuildReused(benchmark::State& state) {
  World w;
  graph::RenderGraph graph;
  graph.Build(w.world, 1, 0);
  for (auto _ : state) benchmark::DoNotOptimize(graph.Build(w.world, 1, 0).build);
}
BENCHMARK(BM_BuildReused);

void BM_BuildFull(benchmark::State& state) {
  World w;
  graph::RenderGraph graph;
  std::uint8_t tier = 0;
  // Alternating the tier forces a rebuild every time.
  for (auto _ : state) benchmark::DoNotOptimize(graph.Build(w.world, tier ^= 1, 0).build);
}
BENCHMARK(BM_BuildFull);

void BM_BaselineComponentLoop(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    w.world.each<const graph::RenderPass>([&sum](kecs::entity e, const graph::RenderPass& pass) {
      sum += pass.order;
      if (const auto* r = e.get<graph::Reads>()) sum += r->list;
      if (const auto* x = e.get<graph::Writes>()) sum += x->list;
      if (const auto* c = e.get<graph::Creates>()) sum += c->textures;
      if (const auto* p = e.get<graph::PassExecute>()) sum += p->handle.value;
      sum += e.name().size();
    });
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BaselineComponentLoop);

std::vector<graph::ResourceAccess> SampleList() {
  std::vector<graph::ResourceAccess> list;
  for (int i = 0; i < 8; ++i) list.push_back({Names()[i], 0x40, 0});
  return list;
}

void BM_InternExisting(benchmark::State& state) {
  const auto list = SampleList();
  graph::ResourceLists::Intern(list);
  for (auto _ : state) benchmark::DoNotOptimize(graph::ResourceLists::Intern(list));
}
BENCHMARK(BM_InternExisting);

void BM_BaselineFlatHashMapLookup(benchmark::State& state) {
  const auto list = SampleList();
  absl::flat_hash_map<std::string, std::uint32_t> map;
  for (std::size_t i = 0; i < list.size(); ++i) map.emplace(std::string(list[i].name), i);
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (const auto& entry : list)
      sum += map.find(absl::string_view(entry.name.data(), entry.name.size()))->second;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BaselineFlatHashMapLookup);

void BM_SlotMapGet(benchmark::State& state) {
  SlotMap<std::function<int()>> map;
  std::vector<SlotHandle> handles;
  for (int i = 0; i < 1024; ++i) handles.push_back(map.Add([i] { return i; }));
  for (auto _ : state) {
    std::uintptr_t sum = 0;
    for (SlotHandle h : handles) sum += reinterpret_cast<std::uintptr_t>(map.Get(h));
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SlotMapGet);

void BM_BaselineVectorIndex(benchmark::State& state) {
  std::vector<std::function<int()>> functions;
  std::vector<std::uint32_t> indexes;
  for (int i = 0; i < 1024; ++i) {
    functions.emplace_back([i] { return i; });
    indexes.push_back(static_cast<std::uint32_t>(i));
  }
  for (auto _ : state) {
    std::uintptr_t sum = 0;
    for (std::uint32_t i : indexes) sum += reinterpret_cast<std::uintptr_t>(&functions[i]);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BaselineVectorIndex);

}  // namespace
