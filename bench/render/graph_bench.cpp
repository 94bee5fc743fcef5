// The render graph's per-frame costs beside what the same work costs done by hand:
// Build of an unchanged world of 200 passes (reused) beside a full rebuild and beside a bare
// loop reading the same components of 200 entities; Intern of an existing list beside an
// absl::flat_hash_map look-up of the same entries; SlotMap::Get beside vector indexing; the
// transient heap's bytes beside the lower bound (most bytes live at once at any pass) and
// beside the pool's bytes without aliasing, on synthetic pass sets.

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
#include "engine/render/graph/api/transient_pool.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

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
    // Each result escapes, in both loops alike, so neither is folded into vector arithmetic.
    for (SlotHandle h : handles) benchmark::DoNotOptimize(map.Get(h));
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
    for (std::uint32_t i : indexes) benchmark::DoNotOptimize(&functions[i]);
  }
}
BENCHMARK(BM_BaselineVectorIndex);

}  // namespace

namespace {

// Synthetic frames: 40 passes, 60 transient render targets of a few sizes, each living
// from a random first pass for 1 to 8 passes.
void BM_TransientHeap(benchmark::State& state) {
  auto device = krhi::CreateRecordingDevice();
  std::uint64_t seed = static_cast<std::uint64_t>(state.range(0));
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  struct Transient {
    krhi::TextureDesc desc;
    int first = 0;
    int last = 0;
  };
  constexpr int kFramePasses = 40;
  std::vector<Transient> transients;
  for (int i = 0; i < 60; ++i) {
    Transient t;
    t.desc.width = t.desc.height = 256u << (next() % 3);
    t.desc.format = krhi::Format::RGBA16_FLOAT;
    t.desc.is_render_target = true;
    t.first = static_cast<int>(next() % kFramePasses);
    t.last = std::min(kFramePasses - 1, t.first + 1 + static_cast<int>(next() % 8));
    transients.push_back(t);
  }
  graph::TransientPool pool(device.get(), {});
  std::uint64_t lower_bound = 0;
  for (auto _ : state) {
    lower_bound = 0;
    std::vector<krhi::TextureHandle> held(transients.size());
    for (int pass = 0; pass < kFramePasses; ++pass) {
      std::uint64_t live = 0;
      for (std::size_t i = 0; i < transients.size(); ++i) {
        if (transients[i].first == pass) held[i] = pool.AcquireTexture(transients[i].desc, false);
        if (transients[i].first <= pass && pass <= transients[i].last) {
          live += device->GetTextureMemoryRequirements(held[i]).size;
        }
      }
      lower_bound = std::max(lower_bound, live);
      for (std::size_t i = 0; i < transients.size(); ++i) {
        if (transients[i].last == pass) pool.ReleaseTexture(std::move(held[i]));
      }
    }
    pool.EndFrame(3);
  }
  const auto& s = pool.Statistics();
  state.counters["heap_MiB"] = static_cast<double>(s.heapBytes) / 1048576.0;
  state.counters["high_water_MiB"] = static_cast<double>(s.highWaterBytes) / 1048576.0;
  state.counters["lower_bound_MiB"] = static_cast<double>(lower_bound) / 1048576.0;
  state.counters["without_aliasing_MiB"] = static_cast<double>(s.withoutAliasingBytes) / 1048576.0;
}
BENCHMARK(BM_TransientHeap)->Arg(1)->Arg(2)->Arg(3);

}  // namespace
