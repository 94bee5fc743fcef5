#include "engine/render/graph/api/slot_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/render/graph/api/callbacks.h"

namespace kemlin::render {
namespace {

using Map = SlotMap<std::function<int()>>;

TEST(SlotMap, ZeroAndOutOfRangeHandles) {
  EXPECT_EQ(graph::GetPassCallback({}), nullptr);
  EXPECT_EQ(graph::GetPrecompileCallback({}), nullptr);
  graph::PassCallbacks().Erase(0, 0);
  EXPECT_THROW(graph::GetPassCallback(SlotHandle::Make(0x100000, 1)), std::out_of_range);
  EXPECT_THROW(graph::PassCallbacks().Erase(0x100000, 1), std::out_of_range);
  // Nothing adds precompile callables: a handle that looks live still resolves to nothing.
  EXPECT_EQ(graph::GetPrecompileCallback(SlotHandle::Make(1, 1)), nullptr);
  // The last index, on a page never made: nothing, and erasing it leaves that page unmade.
  Map map;
  EXPECT_EQ(map.Get(SlotHandle::Make(0xFFFFF, 1)), nullptr);
  map.Erase(0xFFFFF, 0);
  EXPECT_EQ(map.Get(SlotHandle::Make(0xFFFFF, 1)), nullptr);
  EXPECT_THROW(map.Get(SlotHandle::Make(0xFFFFFFFF, 1)), std::out_of_range);
}

TEST(SlotMap, AddEraseAddReusesTheIndexWithANewGeneration) {
  auto map = std::make_unique<Map>();
  const SlotHandle first = map->Add([] { return 1; });
  EXPECT_EQ(first.index(), 1u);
  EXPECT_EQ(first.generation(), 1u);
  EXPECT_EQ((*map->Get(first))(), 1);
  map->Erase(first);
  EXPECT_EQ(map->Get(first), nullptr);
  const SlotHandle second = map->Add([] { return 2; });
  EXPECT_EQ(second.index(), 1u);
  EXPECT_EQ(second.generation(), 3u);
  EXPECT_EQ(map->Get(first), nullptr);
  EXPECT_EQ((*map->Get(second))(), 2);
  // The stale handle cannot erase the new callable.
  map->Erase(first);
  EXPECT_NE(map->Get(second), nullptr);
}

TEST(SlotMap, ErasingTwiceFreesTheSlotOnce) {
  auto map = std::make_unique<Map>();
  const SlotHandle handle = map->Add([] { return 1; });
  map->Erase(handle);
  map->Erase(handle);
  const SlotHandle a = map->Add([] { return 2; });
  const SlotHandle b = map->Add([] { return 3; });
  EXPECT_EQ(a.index(), 1u);
  EXPECT_EQ(b.index(), 2u);
  EXPECT_EQ((*map->Get(a))(), 2);
  EXPECT_EQ((*map->Get(b))(), 3);
}

TEST(SlotMap, FreedSlotsComeBackLastFreedFirst) {
  auto map = std::make_unique<Map>();
  std::vector<SlotHandle> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(map->Add([] { return 0; }));
  map->Erase(handles[0]);
  map->Erase(handles[2]);
  EXPECT_EQ(map->Add([] { return 0; }).index(), handles[2].index());
  EXPECT_EQ(map->Add([] { return 0; }).index(), handles[0].index());
  EXPECT_EQ(map->Add([] { return 0; }).index(), 4u);
}

TEST(SlotMap, TheTwoHundredFiftySixthCallbackOpensASecondPage) {
  auto map = std::make_unique<Map>();
  SlotHandle last;
  for (int i = 1; i <= 256; ++i) last = map->Add([i] { return i; });
  EXPECT_EQ(last.index(), 256u);
  EXPECT_EQ((*map->Get(last))(), 256);
  EXPECT_EQ((*map->Get(SlotHandle::Make(255, 1)))(), 255);
}

TEST(SlotMap, EmptyFunctionsAreLiveButWithoutTarget) {
  graph::PassCallback empty;
  const SlotHandle handle = graph::AddPassCallback(std::move(empty));
  const graph::PassCallback* stored = graph::GetPassCallback(handle);
  ASSERT_NE(stored, nullptr);
  EXPECT_FALSE(static_cast<bool>(*stored));
  graph::PassCallbacks().Erase(handle);

  int calls = 0;
  graph::PassCallback counting = [&calls](const graph::PassContext&) { ++calls; };
  const SlotHandle live = graph::AddPassCallback(std::move(counting));
  EXPECT_FALSE(static_cast<bool>(counting));
  ASSERT_NE(graph::GetPassCallback(live), nullptr);
  EXPECT_TRUE(static_cast<bool>(*graph::GetPassCallback(live)));
  graph::PassCallbacks().Erase(live);
  EXPECT_EQ(graph::GetPassCallback(live), nullptr);
}

TEST(SlotMap, SixteenThreadsAddingErasingAndLookingUp) {
  auto map = std::make_unique<Map>();
  constexpr int kThreads = 16;
  constexpr int kRounds = 3000;
  std::vector<std::vector<SlotHandle>> kept(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<SlotHandle> erased;
      for (int round = 0; round < kRounds; ++round) {
        const int value = t * 1'000'000 + round;
        const SlotHandle handle = map->Add([value] { return value; });
        const auto* callable = map->Get(handle);
        if (callable == nullptr || (*callable)() != value) ++failures[t];
        if (round % 2 == 0) {
          map->Erase(handle);
          erased.push_back(handle);
        } else {
          kept[t].push_back(handle);
        }
        // A handle erased earlier stays dead even when its slot is taken again.
        if (!erased.empty() &&
            map->Get(erased[static_cast<std::size_t>(round) % erased.size()]) != nullptr) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<bool> seen(Map::kMaxIndex + 1, false);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    for (std::size_t i = 0; i < kept[t].size(); ++i) {
      const SlotHandle handle = kept[t][i];
      EXPECT_FALSE(seen[handle.index()]) << "index " << handle.index() << " handed out twice";
      seen[handle.index()] = true;
      EXPECT_EQ(handle.generation() % 2, 1u);
      const auto* callable = map->Get(handle);
      ASSERT_NE(callable, nullptr);
      EXPECT_EQ((*callable)(), t * 1'000'000 + static_cast<int>(2 * i + 1));
    }
  }
}

}  // namespace
}  // namespace kemlin::render
