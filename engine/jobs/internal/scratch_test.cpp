#include "engine/jobs/api/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <thread>
#include <vector>

namespace kemlin::jobs {
namespace {

using scratch_internal::Arena;

TEST(ScratchTest, AllocationsAreAlignedAndRewoundOnClose) {
  std::thread([] {
    Arena& arena = Arena::Current();
    {
      Scratch outer;
      void* a = outer.Allocate(10, 1);
      const std::size_t after_a = arena.used;
      {
        Scratch inner;
        for (std::size_t align : {8u, 16u, 64u, 256u}) {
          void* p = inner.Allocate(3, align);
          EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << align;
        }
        std::pmr::vector<int> values(inner.Resource());
        values.assign(100, 5);
        EXPECT_GT(arena.used, after_a);
      }
      EXPECT_EQ(arena.used, after_a);  // the inner scope rewinds to its mark
      EXPECT_NE(a, nullptr);
    }
    EXPECT_EQ(arena.used, 0u);
    EXPECT_EQ(arena.block_size, 65'536u);
  }).join();
}

TEST(ScratchTest, GrowthConsolidatesIntoOneBlockAtOutermostClose) {
  std::thread([] {
    Arena& arena = Arena::Current();
    {
      Scratch outer;
      outer.Allocate(1000, 8);
      {
        Scratch inner;
        // Larger than twice the 64 KiB block: a block of exactly that size plus the alignment.
        inner.Allocate(200'000, 16);
        EXPECT_EQ(arena.block_size, 200'016u);
        EXPECT_EQ(arena.retired_bytes, 65'536u);
      }
      // It grew inside the inner scope: nothing is taken back until the outermost close.
      EXPECT_EQ(arena.retired_bytes, 65'536u);
      EXPECT_GE(arena.used, 200'000u);
    }
    EXPECT_EQ(arena.block_size, 65'536u + 200'016u);
    EXPECT_EQ(arena.retired, nullptr);
    EXPECT_EQ(arena.used, 0u);
    {
      Scratch again;
      again.Allocate(200'000, 16);
      again.Allocate(60'000, 16);
      EXPECT_EQ(arena.retired, nullptr);  // the summed block holds the same use again
    }
  }).join();
}

TEST(ScratchTest, ImpossibleSizesThrowAndLeaveTheArenaUsable) {
  std::thread([] {
    Arena& arena = Arena::Current();
    Scratch scope;
    void* first = scope.Allocate(64, 16);
    const std::size_t used = arena.used;
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    for (const std::size_t bytes : {kMax, kMax - 8, kMax / 2}) {
      EXPECT_THROW(scope.Allocate(bytes, 16), std::bad_alloc) << bytes;
      EXPECT_EQ(arena.used, used) << bytes;
    }
    void* next = scope.Allocate(64, 16);
    EXPECT_EQ(static_cast<std::byte*>(next) - static_cast<std::byte*>(first), 64);
  }).join();
}

TEST(ScratchDeathTest, AllocationOutsideAScopeAborts) {
  EXPECT_DEATH(
      {
        { Scratch open_and_close; }
        static_cast<void>(Arena::Current().allocate(16, 8));
      },
      "jobs::Scratch: allocated outside a scope \\(engine/jobs/api/scratch\\)");
}

}  // namespace
}  // namespace kemlin::jobs
