// The cost the memory accounting adds to one ECS allocation and free, beside the same
// pair through the standard allocator in the same run, from one and from several threads.
// BM_HooksAlone calls the installed hooks directly, without the library's own call
// counting, so the two rows together show which part of the cost is whose.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/memory/api/memory.h"
#include "libs/kecs/api/os.h"

namespace {

void BM_HookedAllocateFree(benchmark::State& state) {
  kemlin::memory::InstallFlecsMemoryHooks();
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* block = kecs::os::malloc(size);
    benchmark::DoNotOptimize(block);
    kecs::os::free(block);
  }
}
BENCHMARK(BM_HookedAllocateFree)->Arg(64)->Arg(4096)->Threads(1)->Threads(8);

void BM_HooksAlone(benchmark::State& state) {
  kemlin::memory::InstallFlecsMemoryHooks();
  const auto size = static_cast<std::size_t>(state.range(0));
  auto* allocate = kecs::os::api().malloc_;
  auto* release = kecs::os::api().free_;
  for (auto _ : state) {
    void* block = allocate(size);
    benchmark::DoNotOptimize(block);
    release(block);
  }
}
BENCHMARK(BM_HooksAlone)->Arg(64)->Threads(1)->Threads(8);

void BM_BaselineMallocFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* block = std::malloc(size);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}
BENCHMARK(BM_BaselineMallocFree)->Arg(64)->Arg(4096)->Threads(1)->Threads(8);

}  // namespace
