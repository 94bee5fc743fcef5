#include "engine/render/graph/api/interned_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/graph/api/graph_lists.h"

namespace kemlin::render {
namespace {

using graph::ResourceAccess;
using Table = InternedLists<ResourceAccess>;

bool SameEntries(std::span<const ResourceAccess> a, std::span<const ResourceAccess> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].state != b[i].state || a[i].optional != b[i].optional)
      return false;
  }
  return true;
}

TEST(InternedLists, EmptyListAndAppendToIt) {
  auto table = std::make_unique<Table>();
  EXPECT_TRUE(table->Entries(0).empty());
  EXPECT_EQ(table->Intern({}), 0u);
  std::uint32_t id = 0;
  const ResourceAccess depth{"Depth", 0x400, 0};
  EXPECT_NE(table->Append(id, depth), 0u);
  ASSERT_EQ(table->Entries(id).size(), 1u);
  EXPECT_EQ(table->Entries(id)[0].name, "Depth");
  EXPECT_THROW(table->Entries(0x100000), std::out_of_range);
  // An id from beyond the allocated pages is empty, not a crash.
  EXPECT_TRUE(table->Entries(0xFFFFF).empty());
}

TEST(InternedLists, EqualListsShareIdsAndOrderAndFlagsMatter) {
  auto table = std::make_unique<Table>();
  const ResourceAccess a{"A", 0x40, 0};
  const ResourceAccess b{"B", 0x40, 0};
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  table->Append(first, a);
  table->Append(second, a);
  EXPECT_EQ(first, second);
  EXPECT_EQ(table->Append(first, b), table->Append(second, b));

  std::uint32_t ab = 0;
  std::uint32_t ba = 0;
  table->Append(ab, a);
  table->Append(ab, b);
  table->Append(ba, b);
  table->Append(ba, a);
  EXPECT_NE(ab, ba);

  struct Case {
    ResourceAccess other;
  };
  for (const Case& c :
       {Case{{"A", 0x40, 1}}, Case{{"A", 0x80, 0}}, Case{{"a", 0x40, 0}}, Case{{"AA", 0x40, 0}}}) {
    std::uint32_t one = 0;
    std::uint32_t two = 0;
    table->Append(one, a);
    table->Append(two, c.other);
    EXPECT_NE(one, two) << c.other.name << " " << c.other.state;
  }
}

TEST(InternedLists, NamesAreCopiedOutOfTheCallersStorage) {
  auto table = std::make_unique<Table>();
  std::string name = "SceneColor";
  std::vector<ResourceAccess> entries{{name, 0x100, 0}};
  const std::uint32_t id = table->Intern(entries);
  name.assign("XXXXXXXXXX");
  ASSERT_EQ(table->Entries(id).size(), 1u);
  EXPECT_EQ(table->Entries(id)[0].name, "SceneColor");
  EXPECT_NE(table->Entries(id)[0].name.data(), name.data());
  // The same list again is found, not copied.
  std::vector<ResourceAccess> again{{"SceneColor", 0x100, 0}};
  const std::uint64_t taken = table->NameBytesTaken();
  EXPECT_EQ(table->Intern(again), id);
  EXPECT_EQ(table->NameBytesTaken(), taken);
}

TEST(InternedLists, RemoveAt) {
  auto table = std::make_unique<Table>();
  std::uint32_t one = 0;
  table->Append(one, {"X", 0x40, 0});
  std::uint32_t past = one;
  EXPECT_EQ(table->RemoveAt(past, 1), one);
  EXPECT_EQ(table->RemoveAt(one, 0), 0u);
  std::uint32_t zero = 0;
  EXPECT_EQ(table->RemoveAt(zero, 0), 0u);

  std::uint32_t abc = 0;
  for (const char* name : {"A", "B", "C"}) table->Append(abc, {name, 0x40, 0});
  std::uint32_t ac = 0;
  for (const char* name : {"A", "C"}) table->Append(ac, {name, 0x40, 0});
  EXPECT_EQ(table->RemoveAt(abc, 1), ac);
}

TEST(InternedLists, LongListsTakeTheHeapPathWithTheSameIds) {
  auto table = std::make_unique<Table>();
  std::vector<std::string> names;
  for (int i = 0; i < 66; ++i) names.push_back("R" + std::to_string(i));
  std::vector<ResourceAccess> all;
  for (const std::string& name : names) all.push_back({name, 0x40, 0});
  std::uint32_t built = table->Intern(std::span(all).first(64));
  table->Append(built, all[64]);
  EXPECT_EQ(built, table->Intern(std::span(all).first(65)));
  table->Append(built, all[65]);
  EXPECT_EQ(built, table->Intern(all));
  std::uint32_t removed = built;
  table->RemoveAt(removed, 65);
  EXPECT_EQ(removed, table->Intern(std::span(all).first(65)));
}

TEST(InternedLists, NameArenaPagesAndLongNames) {
  auto table = std::make_unique<Table>();
  const std::string big(16000, 'a');
  const std::string crossing(1000, 'b');
  const std::string huge(16385, 'c');
  const ResourceAccess first{big, 0x40, 0};
  const ResourceAccess second{crossing, 0x40, 0};
  const ResourceAccess third{huge, 0x40, 0};
  const std::uint32_t a = table->Intern(std::span(&first, 1));
  const std::uint32_t b = table->Intern(std::span(&second, 1));
  // The second name would straddle the page end: its first offset is lost, the next one
  // starts in the second page.
  EXPECT_EQ(table->NameBytesTaken(), 16000u + 1000u + 1000u);
  const std::uint32_t c = table->Intern(std::span(&third, 1));
  EXPECT_EQ(table->NameBytesTaken(), 18000u);
  const std::vector<ResourceAccess> entries{table->Entries(a)[0], table->Entries(b)[0],
                                            table->Entries(c)[0]};
  EXPECT_EQ(entries[0].name, big);
  EXPECT_EQ(entries[1].name, crossing);
  EXPECT_EQ(entries[2].name, huge);
  // Every inserted list copies its names again, a found one copies nothing.
  std::uint32_t both = a;
  table->Append(both, second);
  EXPECT_GT(table->NameBytesTaken(), 18000u + 16000u + 1000u - 1u);
  EXPECT_EQ(table->Entries(both)[1].name, crossing);
  EXPECT_NE(entries[2].name.data(), huge.data());
  EXPECT_NE(entries[0].name.data(), big.data());
}

TEST(InternedLists, FullArenaCopiesIntoTheLongNameStore) {
  auto table = std::make_unique<Table>();
  const std::string page(Table::kNamePageBytes, 'p');
  for (std::uint32_t i = 0; i < Table::kPages; ++i) {
    const ResourceAccess entry{page, i, 0};
    table->Intern(std::span(&entry, 1));
  }
  EXPECT_EQ(table->NameBytesTaken(), Table::kArenaBytes);
  std::string name = "Late";
  const ResourceAccess late{name, 0x40, 0};
  const std::uint32_t id = table->Intern(std::span(&late, 1));
  name.assign("XXXX");
  EXPECT_EQ(table->Entries(id)[0].name, "Late");
}

TEST(InternedLists, IdSpaceExhaustionKeepsExistingListsUsable) {
  auto table = std::make_unique<Table>();
  for (std::uint32_t i = 1; i <= Table::kMaxId; ++i) {
    const ResourceAccess entry{"n", i, 0};
    ASSERT_EQ(table->Intern(std::span(&entry, 1)), i);
  }
  const ResourceAccess fresh{"n", 0, 0};
  EXPECT_THROW(table->Intern(std::span(&fresh, 1)), std::out_of_range);
  std::uint32_t kept = 0;
  EXPECT_THROW(table->Append(kept, fresh), std::out_of_range);
  EXPECT_EQ(kept, 0u);
  const ResourceAccess existing{"n", 77, 0};
  EXPECT_EQ(table->Intern(std::span(&existing, 1)), 77u);
}

TEST(InternedLists, SixteenThreadsInterningOneNewListGetEqualLists) {
  const std::vector<ResourceAccess> list{{"Shared", 0x80, 0}, {"Other", 0x40, 1}};
  constexpr int kThreads = 16;
  std::vector<std::uint32_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { ids[t] = graph::ResourceLists::Intern(list); });
  }
  for (auto& thread : threads) thread.join();
  for (std::uint32_t id : ids) {
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(SameEntries(graph::ResourceLists::Entries(id), list));
  }
  // Once the race is over, the list is found under one of the ids.
  const std::uint32_t later = graph::ResourceLists::Intern(list);
  EXPECT_NE(std::find(ids.begin(), ids.end(), later), ids.end());
}

TEST(InternedLists, SixteenThreadsAppendingAndReading) {
  auto table = std::make_unique<Table>();
  constexpr int kThreads = 16;
  constexpr int kRounds = 400;
  std::vector<std::string> names;
  for (int i = 0; i < 24; ++i) names.push_back("Resource" + std::to_string(i));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Overlapping lists across threads: prefixes of a shifting name sequence.
        std::vector<ResourceAccess> expected;
        std::uint32_t id = 0;
        const int length = 1 + (round + t) % 9;
        for (int k = 0; k < length; ++k) {
          const ResourceAccess entry{names[(round + k) % names.size()],
                                     static_cast<std::uint32_t>(k % 3), 0};
          expected.push_back(entry);
          table->Append(id, entry);
        }
        if (!SameEntries(table->Entries(id), expected)) ++failures[t];
        std::uint32_t shorter = id;
        table->RemoveAt(shorter, expected.size() - 1);
        expected.pop_back();
        if (!SameEntries(table->Entries(shorter), expected)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(InternedLists, GraphTextureEntriesCompareDescriptions) {
  graph::TextureCreate a{"T", {}, 0x100, 0};
  a.desc.width = 64;
  graph::TextureCreate b = a;
  EXPECT_EQ(graph::TextureLists::Intern(std::span(&a, 1)),
            graph::TextureLists::Intern(std::span(&b, 1)));
  b.desc.debug_name = "other";
  EXPECT_NE(graph::TextureLists::Intern(std::span(&a, 1)),
            graph::TextureLists::Intern(std::span(&b, 1)));
  graph::TextureCreate nan = a;
  nan.desc.clear_value[0] = std::numeric_limits<float>::quiet_NaN();
  // A NaN clear colour never equals, so each intern inserts anew.
  EXPECT_NE(graph::TextureLists::Intern(std::span(&nan, 1)),
            graph::TextureLists::Intern(std::span(&nan, 1)));
  graph::BufferCreate c{"B", {}, 0x80, 0};
  graph::BufferCreate d = c;
  d.persistent = 1;
  EXPECT_NE(graph::BufferLists::Intern(std::span(&c, 1)),
            graph::BufferLists::Intern(std::span(&d, 1)));
}

}  // namespace
}  // namespace kemlin::render
