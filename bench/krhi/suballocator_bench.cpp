// The sub-allocator placing and releasing 10,000 resources of mixed sizes and alignments
// (memory objects come from a source that hands out numbers), beside malloc and free of
// the same sizes. Compare Krhi/AllocateFree with Baseline/MallocFree (goal: within 3x).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "libs/krhi/api/suballocator.h"

namespace {

constexpr int kCount = 10000;

struct Request {
  std::uint64_t size;
  std::uint64_t alignment;
};

// Mostly small buffers, some textures, a few large ones; freed in a shuffled order.
std::vector<Request> Requests() {
  std::mt19937_64 random(11);
  std::vector<Request> requests;
  for (int i = 0; i < kCount; ++i) {
    const int kind = static_cast<int>(random() % 10);
    const std::uint64_t size = kind < 6 ? 64 + random() % 4096 : kind < 9 ? 4096 + random() % 262144 : 262144 + random() % 2097152;
    requests.push_back({size, kind < 6 ? 256u : 65536u});
  }
  return requests;
}

std::vector<int> FreeOrder() {
  std::vector<int> order(kCount);
  for (int i = 0; i < kCount; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(5));
  return order;
}

class CountingSource : public krhi::IMemorySource {
 public:
  bool Allocate(std::uint32_t, std::uint64_t, std::uint64_t& memory) override {
    memory = ++next_;
    return true;
  }
  void Free(std::uint64_t) override {}
  void* Map(std::uint64_t) override { return nullptr; }
  void Unmap(std::uint64_t) override {}

 private:
  std::uint64_t next_ = 0;
};

void Baseline_MallocFree(benchmark::State& state) {
  const auto requests = Requests();
  const auto order = FreeOrder();
  std::vector<void*> pointers(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) pointers[i] = std::malloc(requests[i].size);
    benchmark::DoNotOptimize(pointers.data());
    for (int i : order) std::free(pointers[i]);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(Baseline_MallocFree);

void Krhi_AllocateFree(benchmark::State& state) {
  const auto requests = Requests();
  const auto order = FreeOrder();
  CountingSource source;
  krhi::SubAllocatorDesc desc;
  desc.types = {{1, 0}};
  desc.heap_sizes = {8ull << 30};
  desc.source = &source;
  krhi::SubAllocator allocator(desc);
  std::vector<krhi::Allocation*> allocations(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      allocator.Allocate({requests[i].size, requests[i].alignment, ~0u, 1}, allocations[i]);
    }
    benchmark::DoNotOptimize(allocations.data());
    for (int i : order) allocator.Free(allocations[i]);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.counters["blocks"] = static_cast<double>(allocator.Statistics().block_count);
}
BENCHMARK(Krhi_AllocateFree);

}  // namespace
