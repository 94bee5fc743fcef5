#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/os.h"

namespace {

std::atomic<int> routed{0};
void* counting_malloc(std::size_t size) {
  routed++;
  return std::malloc(size);
}

struct Position {
  float x, y, z;
};

TEST(Os, AllocationsGoThroughTheHooksAndAreCounted) {
  kecs::os::api_t api{};
  api.malloc_ = counting_malloc;
  kecs::os::set_api(api);
  routed = 0;
  std::int64_t before = kecs::os::allocation_count();
  {
    kecs::world w;
    for (int i = 0; i < 100; ++i) w.entity().set(Position{});
  }
  EXPECT_GT(routed.load(), 0);
  EXPECT_GE(kecs::os::allocation_count() - before, routed.load());
  kecs::os::set_api_defaults();
}

// Each thread counts its own calls; a thread that has ended still counts in the totals.
TEST(Os, CallsOfEndedThreadsStayCounted) {
  const kecs::os::counters_t before = kecs::os::counters();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) {
        void* p = kecs::os::malloc(32);
        p = kecs::os::realloc(p, 64);
        kecs::os::free(p);
        kecs::os::free(kecs::os::calloc(16));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const kecs::os::counters_t after = kecs::os::counters();
  EXPECT_EQ(after.malloc_count - before.malloc_count, 400);
  EXPECT_EQ(after.calloc_count - before.calloc_count, 400);
  EXPECT_EQ(after.realloc_count - before.realloc_count, 400);
  EXPECT_EQ(after.free_count - before.free_count, 800);
  EXPECT_EQ(kecs::os::allocation_count() - (before.malloc_count + before.calloc_count + before.realloc_count),
            1200);
}

TEST(Os, SteadyStateAllocatesNothing) {
  kecs::world w;
  w.set(Position{});
  for (int i = 0; i < 1000; ++i) w.entity().set(Position{});
  auto q = w.query_cached<Position>();
  kecs::entity e = w.entity().set(Position{});
  w.system<Position>("Drift").each([](Position& p) { p.z += 1; });
  // A split system whose commands merge in serial order across two stages.
  w.set_task_threads(2);
  w.system<const Position>("Echo").multi_threaded().kind(kecs::PostUpdate).run([](kecs::iter& it) {
    while (it.next())
      for (int i = 0; i < it.count(); i += 100) it.entity(i).mut(it.world()).set(it.field<const Position>(0)[i]);
  });
  auto work = [&] {
    w.progress(1.0f / 64);
    q.each([](Position& p) { p.x += 1; });
    w.get_mut<Position>()->y += 1;
    w.defer_begin();
    for (int i = 0; i < 100; ++i) e.set(Position{float(i), 0, 0});
    w.defer_end();
  };
  for (int i = 0; i < 3; ++i) work();  // warm-up
  std::int64_t before = kecs::os::allocation_count();
  for (int i = 0; i < 10; ++i) work();
  EXPECT_EQ(kecs::os::allocation_count(), before);
  EXPECT_EQ(w.info().allocations_frame, 0);
  EXPECT_EQ(w.info().frame_count_total, 13);
}

TEST(Os, LogGoesThroughItsHook) {
  static std::string seen;
  kecs::os::api_t api{};
  api.log_ = [](std::int32_t level, const char* file, std::int32_t line, const char* message) {
    seen = std::to_string(level) + " " + file + ":" + std::to_string(line) + " " + message;
  };
  kecs::os::set_api(api);
  kecs::os::log(kecs::os::kLogError, "module.cpp", 12, "bad thing");
  EXPECT_EQ(seen, "-3 module.cpp:12 bad thing");
  kecs::os::set_api_defaults();
}

TEST(Os, TaskHooksRunWorkers) {
  static std::atomic<int> tasks{0};
  static bool refuse = false;
  kecs::os::api_t api{};
  api.task_new_ = [](kecs::os::task_fn fn, void* arg) {
    tasks++;
    if (refuse) return static_cast<kecs::os::task_t*>(nullptr);
    return reinterpret_cast<kecs::os::task_t*>(new std::pair<kecs::os::task_fn, void*>(fn, arg));
  };
  api.task_join_ = [](kecs::os::task_t* t) {
    auto* p = reinterpret_cast<std::pair<kecs::os::task_fn, void*>*>(t);
    void* r = p->first(p->second);  // run on join: still correct, just serial
    delete p;
    return r;
  };
  kecs::os::set_api(api);
  // A hook that cannot start a task leaves its part to the calling thread.
  for (bool refusing : {false, true}) {
    tasks = 0;
    refuse = refusing;
    kecs::world w;
    w.set_task_threads(3);
    for (int i = 0; i < 30; ++i) w.entity().set(Position{});
    w.system<Position>("Step").multi_threaded().each([](Position& p) { p.x += 1; });
    w.progress(1);
    int moved = 0;
    w.query<const Position>().each([&](const Position& p) { moved += p.x == 1 ? 1 : 0; });
    EXPECT_EQ(moved, 30) << (refusing ? "refusing" : "starting");
    EXPECT_EQ(tasks.load(), 2);
  }
  kecs::os::set_api_defaults();
}

}  // namespace
