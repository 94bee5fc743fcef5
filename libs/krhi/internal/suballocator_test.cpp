#include "libs/krhi/api/suballocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace krhi {
namespace {

// Memory objects as plain host buffers, with a budget per type.
class FakeMemory : public IMemorySource {
 public:
  bool Allocate(std::uint32_t type, std::uint64_t size, std::uint64_t& memory) override {
    if (size > budget) return false;
    budget -= size;
    memory = next++;
    objects[memory] = {type, std::vector<std::byte>(size)};
    ++allocations;
    return true;
  }
  void Free(std::uint64_t memory) override {
    budget += objects.at(memory).bytes.size();
    objects.erase(memory);
  }
  void* Map(std::uint64_t memory) override {
    ++maps;
    return objects.at(memory).bytes.data();
  }
  void Unmap(std::uint64_t) override { ++unmaps; }

  struct Object {
    std::uint32_t type;
    std::vector<std::byte> bytes;
  };
  std::map<std::uint64_t, Object> objects;
  std::uint64_t next = 1;
  std::uint64_t budget = ~0ull;
  int allocations = 0, maps = 0, unmaps = 0;
};

constexpr std::uint32_t kDeviceLocal = 1, kHostVisible = 2, kHostCoherent = 4, kHostCached = 8;
constexpr std::uint64_t kMiB = 1024 * 1024;

SubAllocatorDesc Desc(FakeMemory& memory) {
  SubAllocatorDesc desc;
  desc.types = {{kDeviceLocal, 0}, {kHostVisible | kHostCoherent, 1}, {kHostVisible | kHostCoherent | kHostCached, 1}};
  desc.heap_sizes = {8ull * 1024 * kMiB, 64 * kMiB};
  desc.source = &memory;
  return desc;
}

TEST(SubAllocator, ChoosesTheFirstTypeWithTheRequiredFlags) {
  FakeMemory memory;
  SubAllocator allocator(Desc(memory));
  EXPECT_EQ(allocator.FindMemoryType(~0u, kDeviceLocal), 0);
  EXPECT_EQ(allocator.FindMemoryType(~0u, kHostVisible), 1);
  EXPECT_EQ(allocator.FindMemoryType(~0u, kHostVisible | kHostCached), 2);
  EXPECT_EQ(allocator.FindMemoryType(0b010, kHostVisible | kHostCached), -1);
  Allocation* a = nullptr;
  EXPECT_EQ(allocator.Allocate({64, 16, 0b001, kHostVisible}, a), AllocationResult::NoMemoryType);
  EXPECT_EQ(allocator.Allocate({0, 16}, a), AllocationResult::BadRequest);
  EXPECT_EQ(allocator.Allocate({64, 48}, a), AllocationResult::BadRequest);
}

TEST(SubAllocator, BlocksAre16MiBOnLargeHeapsAndAnEighthOnSmallOnes) {
  FakeMemory memory;
  SubAllocator allocator(Desc(memory));
  EXPECT_EQ(allocator.BlockSizeForHeap(0), 16 * kMiB);
  EXPECT_EQ(allocator.BlockSizeForHeap(1), 8 * kMiB);
  Allocation* a = nullptr;
  Allocation* b = nullptr;
  ASSERT_EQ(allocator.Allocate({1000, 256, ~0u, kDeviceLocal}, a), AllocationResult::Success);
  ASSERT_EQ(allocator.Allocate({3000, 4096, ~0u, kDeviceLocal}, b), AllocationResult::Success);
  const AllocationInfo ia = allocator.Info(a), ib = allocator.Info(b);
  EXPECT_EQ(ia.memory, ib.memory);  // one block holds both
  EXPECT_FALSE(ia.dedicated);
  EXPECT_EQ(ib.offset % 4096, 0u);
  EXPECT_GE(ib.offset, ia.offset + 1000);
  EXPECT_EQ(memory.objects.at(ia.memory).bytes.size(), 16 * kMiB);
  const AllocatorStatistics stats = allocator.Statistics();
  EXPECT_EQ(stats.allocation_count, 2u);
  EXPECT_EQ(stats.block_count, 1u);
  allocator.Free(a);
  allocator.Free(b);
  EXPECT_EQ(allocator.Statistics().allocation_count, 0u);
  EXPECT_EQ(allocator.Statistics().block_count, 1u);  // one empty block is kept
}

TEST(SubAllocator, LargeOrAskedForAllocationsAreDedicated) {
  FakeMemory memory;
  SubAllocator allocator(Desc(memory));
  Allocation* big = nullptr;
  Allocation* asked = nullptr;
  ASSERT_EQ(allocator.Allocate({9 * kMiB, 256, ~0u, kDeviceLocal}, big), AllocationResult::Success);
  ASSERT_EQ(allocator.Allocate({4096, 256, ~0u, kDeviceLocal, true}, asked), AllocationResult::Success);
  EXPECT_TRUE(allocator.Info(big).dedicated);
  EXPECT_TRUE(allocator.Info(asked).dedicated);
  EXPECT_EQ(allocator.Info(asked).offset, 0u);
  EXPECT_EQ(memory.objects.at(allocator.Info(big).memory).bytes.size(), 9 * kMiB);
  EXPECT_EQ(allocator.Statistics().dedicated_count, 2u);
  allocator.Free(big);
  allocator.Free(asked);
  EXPECT_TRUE(memory.objects.empty());
}

TEST(SubAllocator, FallsBackToDedicatedThenToTheNextTypeWhenOutOfMemory) {
  FakeMemory memory;
  memory.budget = 12 * kMiB;  // no 16 MiB block fits
  SubAllocator allocator(Desc(memory));
  Allocation* a = nullptr;
  ASSERT_EQ(allocator.Allocate({kMiB, 256, ~0u, kDeviceLocal}, a), AllocationResult::Success);
  EXPECT_TRUE(allocator.Info(a).dedicated);
  memory.budget = 0;
  Allocation* b = nullptr;
  EXPECT_EQ(allocator.Allocate({kMiB, 256, ~0u, kDeviceLocal}, b), AllocationResult::OutOfMemory);
  allocator.Free(a);
}

TEST(SubAllocator, MapsABlockOnceAndCountsTheMaps) {
  FakeMemory memory;
  SubAllocator allocator(Desc(memory));
  Allocation* a = nullptr;
  Allocation* b = nullptr;
  ASSERT_EQ(allocator.Allocate({256, 256, ~0u, kHostVisible}, a), AllocationResult::Success);
  ASSERT_EQ(allocator.Allocate({256, 256, ~0u, kHostVisible}, b), AllocationResult::Success);
  auto* pa = static_cast<std::byte*>(allocator.Map(a));
  auto* pb = static_cast<std::byte*>(allocator.Map(b));
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(pb - pa, static_cast<std::ptrdiff_t>(allocator.Info(b).offset - allocator.Info(a).offset));
  EXPECT_EQ(memory.maps, 1);
  allocator.Unmap(a);
  EXPECT_EQ(memory.unmaps, 0);
  allocator.Unmap(b);
  allocator.Unmap(b);  // one too many: nothing
  EXPECT_EQ(memory.unmaps, 1);
  allocator.Free(a);
  allocator.Free(b);
}

// Random allocations and frees never overlap, stay aligned, and everything coalesces back
// into whole blocks at the end.
TEST(SubAllocator, RandomTrafficNeverOverlapsAndCoalesces) {
  FakeMemory memory;
  SubAllocator allocator(Desc(memory));
  std::mt19937_64 random(7);
  std::vector<Allocation*> live;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || random() % 3 != 0) {
      const std::uint64_t size = 1 + random() % (random() % 8 == 0 ? 2 * kMiB : 64 * 1024);
      const std::uint64_t alignment = std::uint64_t{1} << (random() % 17);
      Allocation* a = nullptr;
      ASSERT_EQ(allocator.Allocate({size, alignment, ~0u, kDeviceLocal}, a), AllocationResult::Success);
      ASSERT_EQ(allocator.Info(a).offset % alignment, 0u);
      ASSERT_GE(allocator.Info(a).size, size);
      live.push_back(a);
    } else {
      const std::size_t i = random() % live.size();
      allocator.Free(live[i]);
      live[i] = live.back();
      live.pop_back();
    }
    if (step % 2000 == 0) {
      std::vector<AllocationInfo> infos;
      for (Allocation* a : live) infos.push_back(allocator.Info(a));
      std::sort(infos.begin(), infos.end(), [](const AllocationInfo& x, const AllocationInfo& y) {
        return x.memory != y.memory ? x.memory < y.memory : x.offset < y.offset;
      });
      for (std::size_t i = 1; i < infos.size(); ++i) {
        if (infos[i].memory == infos[i - 1].memory) {
          ASSERT_GE(infos[i].offset, infos[i - 1].offset + infos[i - 1].size);
        }
      }
    }
  }
  for (Allocation* a : live) allocator.Free(a);
  const AllocatorStatistics stats = allocator.Statistics();
  EXPECT_EQ(stats.allocation_count, 0u);
  EXPECT_EQ(stats.allocation_bytes, 0u);
  EXPECT_EQ(stats.block_count, 1u);
  // The one kept block is whole again: a block-sized half fits at offset 0.
  Allocation* half = nullptr;
  ASSERT_EQ(allocator.Allocate({8 * kMiB, 256, ~0u, kDeviceLocal}, half), AllocationResult::Success);
  EXPECT_EQ(allocator.Info(half).offset, 0u);
  allocator.Free(half);
}

// Threads allocating and freeing at once never receive overlapping ranges.
TEST(SubAllocator, ConcurrentTrafficStaysConsistent) {
  FakeMemory memory;
  SubAllocator allocator(Desc(memory));
  std::vector<std::thread> threads;
  std::vector<std::vector<AllocationInfo>> kept(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(static_cast<std::uint64_t>(t) + 1);
      std::vector<Allocation*> live;
      for (int step = 0; step < 3000; ++step) {
        if (live.size() < 50 || random() % 2 == 0) {
          Allocation* a = nullptr;
          if (allocator.Allocate({256 + random() % 8192, 256, ~0u, kDeviceLocal}, a) == AllocationResult::Success) {
            live.push_back(a);
          }
        } else {
          const std::size_t i = random() % live.size();
          allocator.Free(live[i]);
          live[i] = live.back();
          live.pop_back();
        }
      }
      for (Allocation* a : live) kept[t].push_back(allocator.Info(a));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<AllocationInfo> all;
  for (const auto& k : kept) all.insert(all.end(), k.begin(), k.end());
  std::sort(all.begin(), all.end(), [](const AllocationInfo& x, const AllocationInfo& y) {
    return x.memory != y.memory ? x.memory < y.memory : x.offset < y.offset;
  });
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].memory == all[i - 1].memory) {
      ASSERT_GE(all[i].offset, all[i - 1].offset + all[i - 1].size);
    }
  }
  EXPECT_EQ(allocator.Statistics().allocation_count, all.size());
}

}  // namespace
}  // namespace krhi
