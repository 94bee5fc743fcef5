#include "engine/procgen/api/graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <stdexcept>
#include <thread>

#include "engine/procgen/api/cache.h"

namespace kemlin::procgen {
namespace {

using Bytes = std::vector<std::uint8_t>;

const GraphDef kTerrain{"terrain_height", 1, 1, Hash128{0x1111, 0x2222}};
const GraphDef kTrees{"foliage_trees", 2, 1, Hash128{0x3333, 0x4444}};
const GraphDef kImpostor{"impostor", 2, 1, Hash128{0x3333, 0x4444}};

CellKey TreeCell(std::int32_t x, std::int32_t y) { return CellKey{2, 1, 6, 0, 0, x, y}; }

// A graph whose result is one 64-bit number and whose body is its 8 bytes.
struct NumberGraph {
  std::atomic<int> produced{0};
  std::function<std::uint64_t(const CellKey&)> make = [](const CellKey& key) {
    return static_cast<std::uint64_t>(key.x) * 1000 + static_cast<std::uint64_t>(key.y);
  };

  GraphCodec Codec(const CellKey& key) {
    GraphCodec codec;
    codec.decode = [](std::span<const std::uint8_t> body) -> GraphStore::Result {
      if (body.size() != 8) return nullptr;
      std::uint64_t value = 0;
      std::memcpy(&value, body.data(), 8);
      return std::make_shared<const std::uint64_t>(value);
    };
    codec.produce = [this, key]() -> GraphStore::Result {
      ++produced;
      return std::make_shared<const std::uint64_t>(make(key));
    };
    codec.encode = [](const void* result, Bytes& body) {
      const auto* value = static_cast<const std::uint8_t*>(result);
      body.insert(body.end(), value, value + 8);
    };
    return codec;
  }

  std::shared_ptr<const std::uint64_t> Get(GraphStore& store, const GraphDef& graph, const CellKey& key) {
    return Obtain<std::uint64_t>(store, graph, GraphFingerprint(graph, {}), key, Codec(key));
  }
};

TEST(GraphStore, TwoThreadsGetTheOneResultOfAMissingCell) {
  GraphStore store(ecs::WorldSeed{42, 1}, nullptr);
  NumberGraph graph;
  std::latch started(1);
  graph.make = [&started](const CellKey&) {
    started.count_down();
    // Give the other thread time to find the pending entry and wait on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::uint64_t{7};
  };
  std::shared_ptr<const std::uint64_t> first;
  std::shared_ptr<const std::uint64_t> second;
  std::thread producer([&] { first = graph.Get(store, kTrees, TreeCell(1, 2)); });
  started.wait();
  std::thread waiter([&] { second = graph.Get(store, kTrees, TreeCell(1, 2)); });
  producer.join();
  waiter.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(*first, 7u);
  EXPECT_EQ(graph.produced.load(), 1);
  EXPECT_EQ(store.computed(), 1u);
}

TEST(GraphStore, ManyThreadsOverManyCellsProduceEachOnce) {
  GraphStore store(ecs::WorldSeed{42, 1}, nullptr);
  NumberGraph graph;
  std::vector<std::thread> threads;
  std::vector<std::vector<const std::uint64_t*>> seen(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 64; ++i) seen[static_cast<std::size_t>(t)].push_back(graph.Get(store, kTrees, TreeCell(i, 0)).get());
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(graph.produced.load(), 64);
  EXPECT_EQ(store.computed(), 64u);
  for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]);
}

TEST(GraphStore, AResidentHitMovesToTheFront) {
  std::string error;
  Cache cache(CacheSettings{}, &error);
  GraphStore store(ecs::WorldSeed{1, 1}, &cache);
  ASSERT_EQ(store.capacity(), 1024u);
  const auto publish = [&store](std::int32_t x) {
    auto lock = store.Lock();
    ASSERT_EQ(store.Acquire(lock, kTrees, TreeCell(x, 0)), nullptr);
    lock.unlock();
    store.Publish(TreeCell(x, 0), std::make_shared<const int>(x), false);
  };
  for (std::int32_t x = 0; x < 1024; ++x) publish(x);
  {
    auto lock = store.Lock();
    EXPECT_NE(store.Acquire(lock, kTrees, TreeCell(0, 0)), nullptr);
  }
  publish(1024);
  auto lock = store.Lock();
  EXPECT_NE(store.Acquire(lock, kTrees, TreeCell(0, 0)), nullptr);
  EXPECT_NE(store.Acquire(lock, kTrees, TreeCell(2, 0)), nullptr);
  // The second key published went; this thread now owes its Publish.
  EXPECT_EQ(store.Acquire(lock, kTrees, TreeCell(1, 0)), nullptr);
  lock.unlock();
  store.Publish(TreeCell(1, 0), std::make_shared<const int>(1), true);
  EXPECT_EQ(store.computed(), 1025u);
}

TEST(GraphStore, WithoutACacheNothingIsEvictedOrStored) {
  GraphStore store(ecs::WorldSeed{1, 1}, nullptr);
  NumberGraph graph;
  for (std::int32_t x = 0; x < 1100; ++x) graph.Get(store, kTrees, TreeCell(x, 0));
  for (std::int32_t x = 0; x < 1100; ++x) graph.Get(store, kTrees, TreeCell(x, 0));
  EXPECT_EQ(graph.produced.load(), 1100);
  EXPECT_EQ(store.computed(), 1100u);
}

TEST(GraphStore, CachedPayloadsAreLoadedAndRefusedOnesReplaced) {
  std::string error;
  Cache cache(CacheSettings{}, &error);
  const ecs::WorldSeed seed{9, 3};
  const CellKey key = TreeCell(5, -6);
  const Hash128 pack = PackKey(GraphFingerprint(kTrees, {}), seed, key);
  const auto payload = [](std::uint32_t word, std::size_t body) {
    Bytes bytes(4 + body, 0);
    std::memcpy(bytes.data(), &word, 4);
    bytes[4] = 99;
    return bytes;
  };
  {
    // A good payload is loaded, not computed.
    cache.Store(pack, payload(1, 8));
    GraphStore store(seed, &cache);
    NumberGraph graph;
    EXPECT_EQ(*graph.Get(store, kTrees, key), 99u);
    EXPECT_EQ(graph.produced.load(), 0);
    EXPECT_EQ(store.computed(), 0u);
  }
  const struct {
    const char* name;
    Bytes bytes;
  } refused[] = {{"format word 2", payload(2, 8)}, {"one byte short", payload(1, 7)}, {"one byte long", payload(1, 9)},
                 {"no word", Bytes{1, 0}}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    cache.Store(pack, c.bytes);
    GraphStore store(seed, &cache);
    NumberGraph graph;
    EXPECT_EQ(*graph.Get(store, kTrees, key), 5u * 1000u + static_cast<std::uint64_t>(-6));
    EXPECT_EQ(graph.produced.load(), 1);
    EXPECT_EQ(store.computed(), 1u);
    const Payload replaced = cache.Load(pack);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->size(), 12u);
    EXPECT_EQ((*replaced)[0], 1);
  }
}

TEST(PackKey, ChangesWithSeedVersionAndTheCodeOfEveryInput) {
  const CellKey key = TreeCell(3, 4);
  const Hash128 terrain = GraphFingerprint(kTerrain, {});
  const Hash128 candidates = GraphFingerprint(GraphDef{"foliage_tree_candidates", 2, 6, kTrees.code_hash},
                                              std::vector<Hash128>{terrain});
  const Hash128 trees = GraphFingerprint(kTrees, std::vector<Hash128>{candidates});
  const Hash128 base = PackKey(trees, ecs::WorldSeed{1, 1}, key);
  EXPECT_NE(PackKey(trees, ecs::WorldSeed{2, 1}, key), base);
  EXPECT_NE(PackKey(trees, ecs::WorldSeed{1, 2}, key), base);
  EXPECT_NE(PackKey(trees, ecs::WorldSeed{1, 1}, TreeCell(4, 3)), base);

  const GraphDef new_terrain{"terrain_height", 1, 1, Hash128{0x1111, 0x2223}};
  const Hash128 candidates2 = GraphFingerprint(GraphDef{"foliage_tree_candidates", 2, 6, kTrees.code_hash},
                                               std::vector<Hash128>{GraphFingerprint(new_terrain, {})});
  EXPECT_NE(candidates2, candidates);
  EXPECT_NE(PackKey(GraphFingerprint(kTrees, std::vector<Hash128>{candidates2}), ecs::WorldSeed{1, 1}, key), base);
  // The same record gives the same fingerprint; the reserved fields take no part.
  EXPECT_EQ(GraphFingerprint(kTrees, std::vector<Hash128>{candidates}), trees);
  CellKey reserved = key;
  reserved.reserved_a = 1;
  reserved.reserved_b = 2;
  EXPECT_EQ(PackKey(trees, ecs::WorldSeed{1, 1}, reserved), base);
}

using GraphStoreDeath = ::testing::Test;

TEST(GraphStoreDeath, AProductionAskingForItsOwnCellAborts) {
  EXPECT_DEATH(
      {
        GraphStore store(ecs::WorldSeed{1, 1}, nullptr);
        NumberGraph graph;
        graph.make = [&](const CellKey& key) { return *graph.Get(store, kTrees, key); };
        graph.Get(store, kTrees, TreeCell(3, -4));
      },
      "procgen graph foliage_trees: input cycle at cell \\(level 6, 3, -4\\)");
}

TEST(GraphStoreDeath, TwoGraphsWithOneIdentityAbort) {
  EXPECT_DEATH(
      {
        GraphStore store(ecs::WorldSeed{1, 1}, nullptr);
        NumberGraph graph;
        graph.Get(store, kTrees, TreeCell(0, 0));
        graph.Get(store, kImpostor, TreeCell(0, 0));
      },
      "procgen graph impostor: two graphs share a domain and generator id at cell \\(level 6, 0, 0\\)");
  EXPECT_DEATH(
      {
        GraphStore store(ecs::WorldSeed{1, 1}, nullptr);
        NumberGraph graph;
        graph.make = [&](const CellKey& key) { return *graph.Get(store, kImpostor, key); };
        graph.Get(store, kTrees, TreeCell(0, 1));
      },
      "procgen graph impostor: two graphs share a domain and generator id");
}

TEST(GraphStoreDeath, APublishWithoutItsAcquireAborts) {
  EXPECT_DEATH(
      {
        GraphStore store(ecs::WorldSeed{1, 1}, nullptr);
        store.Publish(TreeCell(1, 2), std::make_shared<const int>(1), false);
      },
      "procgen graph store: publish without acquire at cell \\(level 6, 1, 2\\)");
}

TEST(GraphStoreDeath, AThrowingProductionEndsTheProcessInsteadOfBlockingWaiters) {
  EXPECT_DEATH(
      {
        GraphStore store(ecs::WorldSeed{1, 1}, nullptr);
        NumberGraph graph;
        graph.make = [](const CellKey&) -> std::uint64_t { throw std::length_error("cell list too long"); };
        graph.Get(store, kTrees, TreeCell(7, 8));
      },
      "procgen graph foliage_trees: cell list too long at cell \\(level 6, 7, 8\\)");
}

}  // namespace
}  // namespace kemlin::procgen
