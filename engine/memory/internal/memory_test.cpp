#include "engine/memory/api/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/memory/internal/tag_table.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/os.h"

namespace kemlin::memory {
namespace {

// The tag table and the tracking flag are process-wide and never reset: each case relies
// on running in a process of its own, as CTest starts every case separately.

// A stand-in for the ECS library's interface: the standard allocator, with a switch
// that makes reallocation fail.
bool g_fail_reallocation = false;
void* Allocate(std::size_t size) { return std::malloc(size); }
void* ZeroAllocate(std::size_t size) { return std::calloc(1, size); }
void* Reallocate(void* block, std::size_t size) {
  if (g_fail_reallocation) return nullptr;
  return std::realloc(block, size);
}
void Free(void* block) { std::free(block); }

std::uint64_t Bytes(std::string_view name) {
  for (const SnapshotRow& row : TakeMemorySnapshot()) {
    if (row.name == name) return row.bytes;
  }
  return 0;
}

class Hooked : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Blocks from before the hooks exist, like the ECS library's first allocations.
    early_block_ = Allocate(64);
    early_moved_ = Allocate(64);
    hooks_.allocate = &Allocate;
    hooks_.zero_allocate = &ZeroAllocate;
    hooks_.reallocate = &Reallocate;
    hooks_.free = &Free;
    internal::WrapAllocationFunctions(hooks_);
    internal::SetTracking(true);
  }
  static internal::AllocationFunctions hooks_;
  static void* early_block_;
  static void* early_moved_;
};
internal::AllocationFunctions Hooked::hooks_;
void* Hooked::early_block_ = nullptr;
void* Hooked::early_moved_ = nullptr;

TEST_F(Hooked, CountsFollowEveryBlockTheLibraryHolds) {
  const std::uint64_t before = Bytes("flecs");
  void* a = hooks_.allocate(100);
  void* b = hooks_.zero_allocate(28);
  EXPECT_EQ(Bytes("flecs"), before + 128);
  EXPECT_EQ(static_cast<unsigned char*>(b)[27], 0);

  a = hooks_.reallocate(a, 300);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Bytes("flecs"), before + 328);

  // A failed reallocation keeps the old block charged as it was.
  g_fail_reallocation = true;
  EXPECT_EQ(hooks_.reallocate(a, 5000), nullptr);
  g_fail_reallocation = false;
  EXPECT_EQ(Bytes("flecs"), before + 328);

  // Blocks from before the hooks: freeing one changes nothing, moving one charges the
  // new block to "flecs".
  hooks_.free(early_block_);
  EXPECT_EQ(Bytes("flecs"), before + 328);
  void* moved = hooks_.reallocate(early_moved_, 40);
  EXPECT_EQ(Bytes("flecs"), before + 368);

  hooks_.free(a);
  hooks_.free(b);
  hooks_.free(moved);
  hooks_.free(nullptr);
  EXPECT_EQ(Bytes("flecs"), before);
}

TEST_F(Hooked, ReallocatingToNothingIsAFree) {
  const std::uint64_t before = Bytes("flecs");
  void* block = hooks_.allocate(256);
  EXPECT_EQ(Bytes("flecs"), before + 256);
  void* result = hooks_.reallocate(block, 0);
  if (result != nullptr) {
    hooks_.free(result);
  }
  EXPECT_EQ(Bytes("flecs"), before);
}

TEST_F(Hooked, ThreadsAllocatingTogetherBalanceToZero) {
  const std::uint64_t before = Bytes("flecs");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      std::vector<void*> blocks;
      for (int i = 0; i < 2000; ++i) blocks.push_back(hooks_.allocate(static_cast<std::size_t>(16 + i % 64)));
      for (void*& block : blocks) block = hooks_.reallocate(block, 48);
      for (void* block : blocks) hooks_.free(block);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Bytes("flecs"), before);
}

TEST_F(Hooked, BlocksOutlivingTheirThreadStayCountedUntilFreedElsewhere) {
  const std::uint64_t before = Bytes("flecs");
  // Each thread allocates and ends; its counts must survive it. A block of 1 MiB is too
  // large for an entry of its own; the 8-byte offset is not on a 16-byte granule.
  std::vector<void*> blocks(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < blocks.size(); ++t) {
    threads.emplace_back([&blocks, t] { blocks[t] = hooks_.allocate(t == 0 ? (1u << 20) : 100 + t); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Bytes("flecs"), before + (1u << 20) + 101 + 102 + 103);
  internal::RecordAllocation(reinterpret_cast<std::uint64_t>(blocks[1]) + 8, InternTag("flecs"), 7);
  EXPECT_EQ(Bytes("flecs"), before + (1u << 20) + 101 + 102 + 103 + 7);
  EXPECT_EQ(internal::TakeAllocation(reinterpret_cast<std::uint64_t>(blocks[1]) + 8).size, 7u);
  // Freed on another thread than the one that allocated.
  std::thread([&blocks] {
    for (void* block : blocks) hooks_.free(block);
  }).join();
  EXPECT_EQ(Bytes("flecs"), before);
}

TEST(TagTable, SnapshotIsSortedAndNamesRunOut) {
  EXPECT_TRUE(TakeMemorySnapshot().empty());  // tracking is off until the hooks exist
  internal::SetTracking(true);

  const Tag small = InternTag("zeta");
  const Tag big = InternTag("alpha");
  const Tag tie = InternTag("beta");
  EXPECT_EQ(InternTag("zeta"), small);
  internal::RecordAllocation(0x1000, small, 10);
  internal::RecordAllocation(0x2000, big, 500);
  internal::RecordAllocation(0x3000, tie, 10);
  // Recording an address again moves it to its new tag and size.
  internal::RecordAllocation(0x4000, small, 7);
  internal::RecordAllocation(0x4000, tie, 0);

  std::vector<SnapshotRow> rows = TakeMemorySnapshot();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "alpha");
  EXPECT_EQ(rows[0].bytes, 500u);
  EXPECT_EQ(rows[1].name, "beta");
  EXPECT_EQ(rows[2].name, "zeta");
  EXPECT_EQ(rows[2].bytes, 10u);

  // Fill the name list; names past 4096 share "unowned", listed once bytes land on it.
  for (std::uint32_t i = 0; i < kMaxTags; ++i) InternTag("filler" + std::to_string(i));
  EXPECT_EQ(InternTag("one too many"), kUnownedTag);
  for (const SnapshotRow& row : TakeMemorySnapshot()) EXPECT_NE(row.name, "unowned");
  internal::RecordAllocation(0x5000, InternTag("another"), 64);
  EXPECT_EQ(Bytes("unowned"), 64u);

  internal::ForgetAllocation(0x5000);
  EXPECT_EQ(internal::TakeAllocation(0x2000).size, 500u);
  EXPECT_FALSE(internal::TakeAllocation(0x2000).found);
  EXPECT_EQ(Bytes("unowned"), 0u);
  EXPECT_EQ(Bytes("alpha"), 0u);
}

TEST(TagTable, CurrentTagIsPerThreadAndRestored) {
  const Tag plugin = InternTag("plugin:engine.io.plugin");
  {
    ScopedTag scope(plugin);
    EXPECT_EQ(CurrentTag(), plugin);
    std::thread([] { EXPECT_EQ(CurrentTag(), kUnownedTag); }).join();
  }
  EXPECT_EQ(CurrentTag(), kUnownedTag);
}

struct Position {
  float x, y;
};

TEST(EcsHooks, WorldAllocationsAreChargedToFlecs) {
  EXPECT_TRUE(TakeMemorySnapshot().empty());
  InstallFlecsMemoryHooks();
  InstallFlecsMemoryHooks();  // a second call changes nothing
  EXPECT_TRUE(TrackingEnabled());
  const EcsAllocationCounters before = GetEcsAllocationCounters();
  std::uint64_t live_with_world = 0;
  {
    kecs::world world;
    for (int i = 0; i < 1000; ++i) world.entity().set(Position{1.0f, 2.0f});
    const std::vector<SnapshotRow> rows = TakeMemorySnapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "flecs");
    live_with_world = rows[0].bytes;
    EXPECT_GE(live_with_world, 1000 * sizeof(Position));
  }
  const EcsAllocationCounters after = GetEcsAllocationCounters();
  EXPECT_GT(after.allocations + after.zeroed_allocations + after.reallocations,
            before.allocations + before.zeroed_allocations + before.reallocations);
  // Destroying the world returns what it held.
  EXPECT_LT(Bytes("flecs"), live_with_world);
}

}  // namespace
}  // namespace kemlin::memory
