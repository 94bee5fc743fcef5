#include "engine/serialize/api/state_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kemlin::serialize {
namespace {

// Stands in for the world handle: records what restore functions were given.
struct FakeWorld {
  std::vector<std::string> calls;
};

using Store = BasicStateStore<FakeWorld>;
using Stores = StateStoreMap<FakeWorld>;

Store Block(std::string name, bool persistent, bool replicated) {
  Store store;
  store.name = std::move(name);
  store.persistent = persistent;
  store.replicated = replicated;
  return store;
}

std::vector<std::string> ListedNames(const Stores* stores, StateSelection selection) {
  std::vector<std::string> names;
  std::uint64_t last_key = 0;
  for (const auto& listed : ListStateStores(stores, selection)) {
    EXPECT_GE(listed.key, last_key);
    EXPECT_EQ(listed.key, BlockKey(listed.store.name));
    last_key = listed.key;
    names.push_back(listed.store.name);
  }
  return names;
}

TEST(StateStoreTest, Selections) {
  struct Case {
    std::uint16_t bits;
    bool persistent, scope_nonzero;
    bool selected;
  };
  const Case cases[] = {
      {0x101, true, false, true}, {0x101, false, true, true}, {0x100, true, false, false},
      {0x100, false, true, true}, {0x001, false, true, false}, {0x000, true, true, false},
  };
  for (const Case& c : cases) {
    const StateSelection selection = StateSelection::FromBits(c.bits);
    EXPECT_EQ(selection.Bits(), c.bits);
    EXPECT_EQ(selection.SelectsComponent(c.persistent, c.scope_nonzero ? 3 : 0), c.selected)
        << std::hex << c.bits;
    EXPECT_EQ(selection.SelectsBlock(c.persistent, c.scope_nonzero), c.selected);
  }
}

TEST(StateStoreTest, RegistrationAndListing) {
  EXPECT_TRUE(ListStateStores<FakeWorld>(nullptr, kSelectAll).empty());

  Stores stores;
  const std::vector<std::string> names = {"kemlin::surface::Skin", "kemlin::liquid::Tiles",
                                          "kemlin::people::Touched", "kemlin::air::Wind"};
  for (const std::string& name : names) FileStateStore(stores, Block(name, true, false));
  FileStateStore(stores, Block("kemlin::air::Wind", false, true));  // replaces the first

  // Key order, which is neither registration nor name order: compare with sorted keys.
  std::vector<std::pair<std::uint64_t, std::string>> by_key;
  for (const std::string& name : names) {
    if (name != "kemlin::air::Wind") by_key.emplace_back(BlockKey(name), name);
  }
  std::sort(by_key.begin(), by_key.end());
  std::vector<std::string> expected;
  for (const auto& entry : by_key) expected.push_back(entry.second);
  EXPECT_EQ(ListedNames(&stores, StateSelection::FromBits(0x001)), expected);
  EXPECT_EQ(ListedNames(&stores, kSelectReplicated),
            std::vector<std::string>{"kemlin::air::Wind"});
  EXPECT_EQ(ListedNames(&stores, kSelectAll).size(), 4u);
  EXPECT_EQ(stores.size(), 4u);
}

TEST(StateStoreTest, ChunksAreSortedAndBecomeEntries) {
  Stores stores;
  Store counter = Block("kemlin::test::Counter", true, false);
  counter.save = [](const FakeWorld&, std::vector<StateChunk>& chunks) {
    chunks.push_back({5, {0x05}});
    chunks.push_back({2, {0x02, 0x02}});
  };
  FileStateStore(stores, counter);
  FileStateStore(stores, Block("kemlin::test::Silent", true, false));

  const FakeWorld world;
  const auto chunks = CollectStateChunks(world, stores.at(BlockKey("kemlin::test::Counter")));
  EXPECT_EQ(chunks, (std::vector<StateChunk>{{2, {0x02, 0x02}}, {5, {0x05}}}));
  EXPECT_TRUE(CollectStateChunks(world, stores.at(BlockKey("kemlin::test::Silent"))).empty());

  std::vector<StateEntry> entries;
  AppendChunkEntries(world, &stores, kSelectAll, entries);
  ASSERT_EQ(entries.size(), 2u);
  for (const StateEntry& entry : entries) {
    EXPECT_EQ(entry.hi, kChunkMarker);
    EXPECT_EQ(entry.key, BlockKey("kemlin::test::Counter"));
    EXPECT_EQ(entry.component, 0u);
  }
  EXPECT_EQ(entries[0].lo, 2u);
  EXPECT_EQ(entries[1].lo, 5u);
  entries.clear();
  AppendChunkEntries(world, &stores, kSelectReplicated, entries);
  EXPECT_TRUE(entries.empty());
}

TEST(StateStoreTest, RestoreHandsEveryBlockItsChunks) {
  Stores stores;
  auto recorder = [](std::string name, bool accept) {
    return [name, accept](FakeWorld& world, std::span<const StateChunk> chunks) {
      std::string call = name + ":";
      for (const StateChunk& chunk : chunks) call += " " + std::to_string(chunk.key);
      world.calls.push_back(call);
      return accept;
    };
  };
  Store accepts = Block("kemlin::test::Accepts", true, false);
  accepts.restore = recorder("accepts", true);
  Store refuses = Block("kemlin::test::Refuses", true, false);
  refuses.restore = recorder("refuses", false);
  Store empty = Block("kemlin::test::Empty", true, false);
  empty.restore = recorder("empty", true);
  Store unselected = Block("kemlin::test::Network", false, true);
  unselected.restore = recorder("network", true);
  for (Store* store : {&accepts, &refuses, &empty, &unselected}) FileStateStore(stores, *store);

  auto chunk = [](std::string_view block, std::uint64_t key) {
    StateEntry entry;
    entry.hi = kChunkMarker;
    entry.lo = key;
    entry.key = BlockKey(block);
    return entry;
  };
  StateEntry value;  // a component value: not a block's business
  value.hi = 1;
  const std::vector<StateEntry> entries = {
      chunk("kemlin::test::Accepts", 9), chunk("kemlin::test::Accepts", 3),
      chunk("kemlin::test::Refuses", 1), chunk("kemlin::test::Gone", 1),
      chunk("kemlin::test::Network", 4), value,
  };

  FakeWorld world;
  const BlockRestoreCounts counts =
      RestoreStateBlocks(world, &stores, StateSelection::FromBits(0x001), entries);
  EXPECT_EQ(counts.blocks, 2u);   // accepts, empty
  EXPECT_EQ(counts.skipped, 3u);  // refused, unregistered, unselected
  std::vector<std::string> calls = world.calls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"accepts: 3 9", "empty:", "refuses: 1"}));

  FakeWorld bare;
  const BlockRestoreCounts none = RestoreStateBlocks<FakeWorld>(bare, nullptr, kSelectAll, entries);
  EXPECT_EQ(none.blocks, 0u);
  EXPECT_EQ(none.skipped, 5u);
}

}  // namespace
}  // namespace kemlin::serialize
