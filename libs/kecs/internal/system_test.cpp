#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace {

struct Position {
  float x, y;
};
struct Velocity {
  float x, y;
};
struct Counter {
  int value;
};
struct Rank {
  std::int32_t value;
};

// A tick pipeline in the manner of the engine: systems grouped by the Rank of their phase.
std::uint64_t rank_of_phase(kecs::world_impl* wi, kecs::table_impl* t, kecs::id_t rel, void* ctx) {
  kecs::entity_t phase = kecs::table(wi, t).target(rel);
  if (phase == 0) return 0;
  kecs::world w = kecs::world::view(wi);
  const auto* r = static_cast<const Rank*>(w.entity(phase).get(*static_cast<kecs::entity_t*>(ctx)));
  return r ? static_cast<std::uint64_t>(r->value) : 0;
}

kecs::entity make_ranked_pipeline(kecs::world& w, kecs::entity_t* rank_id) {
  return w.pipeline_builder(w.entity("TickPipeline"))
      .with(kecs::System)
      .with(kecs::Phase).up(kecs::DependsOn)
      .group_by(kecs::DependsOn, rank_of_phase)
      .group_by_ctx(rank_id)
      .build();
}

TEST(Pipeline, PhasesRunByRankThenEntityId) {
  kecs::world w;
  kecs::entity_t ctx = w.component<Rank>().id();
  kecs::entity early = w.entity("Early").add(kecs::Phase).set(Rank{2});
  kecs::entity late = w.entity("Late").add(kecs::Phase).set(Rank{9});
  kecs::entity unranked = w.entity("Unranked").add(kecs::Phase);
  w.entity(kecs::OnUpdate).set(Rank{6});
  std::vector<std::string> ran;
  auto sys = [&](const char* name, kecs::entity_t phase) {
    w.system_builder(name).kind(phase).run([&ran, name](kecs::iter& it) {
      while (it.next()) ran.push_back(name);
    });
  };
  sys("L1", late);
  sys("U", kecs::OnUpdate);
  sys("E1", early);
  sys("Z", unranked);
  sys("L2", late);
  sys("E2", early);
  sys("S", kecs::OnStart);  // no rank: group 0, and only in the first frame
  w.system_builder("Default").run([&](kecs::iter& it) {
    while (it.next()) ran.push_back("Default");
  });
  kecs::entity off = w.system_builder("Off").kind(early).run([&](kecs::iter& it) {
    while (it.next()) ran.push_back("Off");
  });
  off.disable();
  w.set_pipeline(make_ranked_pipeline(w, &ctx));
  std::vector<std::string> listed;
  for (kecs::entity_t e : w.pipeline_systems(w.get_pipeline())) listed.push_back(w.entity(e).name());
  EXPECT_EQ(listed, (std::vector<std::string>{"Z", "S", "E1", "E2", "U", "Default", "L1", "L2"}));
  w.progress(1.0f / 64);
  EXPECT_EQ(ran, (std::vector<std::string>{"Z", "S", "E1", "E2", "U", "Default", "L1", "L2"}));
  EXPECT_EQ(w.info().frame_count_total, 1);
  EXPECT_FLOAT_EQ(w.delta_time(), 1.0f / 64);
  ran.clear();
  off.enable();
  w.progress(1.0f / 64);
  EXPECT_EQ(ran, (std::vector<std::string>{"Z", "E1", "E2", "Off", "U", "Default", "L1", "L2"}));
}

TEST(Pipeline, RunsAreCutWhereStagedWritesAreRead) {
  kecs::world w;
  w.component<Counter>().add(kecs::Singleton);
  w.set(Counter{0});
  auto nothing = [](kecs::iter& it) {
    while (it.next()) {
    }
  };
  auto counter_term = [&](kecs::system_builder b, kecs::inout_kind k) {
    return b.with<Counter>().inout(k);
  };
  struct Case {
    const char* name;
    std::function<void(kecs::world&)> build;
    std::vector<std::size_t> op_sizes;
  };
  std::vector<Case> cases = {
      {"singleton write then read",
       [&](kecs::world& ww) {
         counter_term(ww.system_builder("A"), kecs::inout_kind::InOut).run(nothing);
         counter_term(ww.system_builder("B"), kecs::inout_kind::In).run(nothing);
       },
       {1, 1}},
      {"two own writes share a run",
       [&](kecs::world& ww) {
         ww.system<Position>("A").each([](Position&) {});
         ww.system<Position, const Velocity>("B").each([](Position&, const Velocity&) {});
       },
       {2}},
      {"immediate stands alone",
       [&](kecs::world& ww) {
         ww.system<Position>("A").each([](Position&) {});
         ww.system<Position>("B").immediate().each([](Position&) {});
         ww.system<Position>("C").each([](Position&) {});
       },
       {1, 1, 1}},
      {"multi-threaded flag change",
       [&](kecs::world& ww) {
         ww.system<Position>("A").each([](Position&) {});
         ww.system<Velocity>("B").multi_threaded().each([](Velocity&) {});
       },
       {1, 1}},
  };
  for (const Case& c : cases) {
    kecs::world ww;
    ww.component<Counter>().add(kecs::Singleton);
    ww.set(Counter{0});
    c.build(ww);
    std::vector<std::size_t> sizes;
    for (const auto& op : ww.pipeline_ops(ww.get_pipeline())) sizes.push_back(op.size());
    EXPECT_EQ(sizes, c.op_sizes) << c.name;
  }
}

// Systems that spawn, move and count; the same world is built twice.
void build_world(kecs::world& w) {
  w.component<Counter>().add(kecs::Singleton);
  w.set(Counter{0});
  for (int i = 0; i < 10; ++i) w.entity().set(Position{float(i), 0}).set(Velocity{1, float(i)});
  w.system<Position, const Velocity>("Move").each([](Position& p, const Velocity& v) {
    p.x += v.x;
    p.y += v.y;
  });
  w.system<const Position>("Spawn").run([](kecs::iter& it) {
    while (it.next())
      for (int i = 0; i < it.count(); ++i)
        if (static_cast<int>(it.field<const Position>(0)[i].x) % 3 == 0) {
          it.world().entity().set(Velocity{2, 2});
          it.entity(i).mut(it.world()).set(Position{-1, -1});
        }
  });
  w.system_builder("Count").with<Counter>().inout().run([](kecs::iter& it) {
    while (it.next()) it.field<Counter>(0)->value += 1;
  });
  w.system<Velocity>("Cull").kind(kecs::PostUpdate).run([](kecs::iter& it) {
    while (it.next())
      for (int i = 0; i < it.count(); ++i)
        if (it.field<Velocity>(0)[i].x > 1) it.entity(i).mut(it.world()).destruct();
  });
}

std::vector<std::string> dump(kecs::world& w) {
  std::vector<std::string> out;
  w.query<const Position>().each([&](kecs::entity e, const Position& p) {
    out.push_back(std::to_string(e.id()) + " p" + std::to_string(p.x) + "," + std::to_string(p.y));
  });
  w.query<const Velocity>().each([&](kecs::entity e, const Velocity& v) {
    out.push_back(std::to_string(e.id()) + " v" + std::to_string(v.x) + "," + std::to_string(v.y));
  });
  out.push_back("count " + std::to_string(w.get<Counter>()->value));
  return out;
}

TEST(Pipeline, SerialAndStagedRunsLeaveIdenticalWorlds) {
  kecs::world serial;
  build_world(serial);
  kecs::world staged;
  build_world(staged);
  std::vector<kecs::world> stages;
  for (int tick = 0; tick < 3; ++tick) {
    serial.progress(0.5f);
    float dt = staged.frame_begin(0.5f);
    for (const auto& op : staged.pipeline_ops(staged.get_pipeline())) {
      while (stages.size() < op.size()) stages.push_back(staged.async_stage());
      staged.readonly_begin(true);
      // Each system of the run records into its own stage, merged in slot order.
      for (std::size_t i = 0; i < op.size(); ++i) stages[i].run_worker(op[i], 0, 1, dt);
      staged.readonly_end();
      for (std::size_t i = 0; i < op.size(); ++i) stages[i].merge();
    }
    staged.frame_end();
  }
  std::vector<std::string> a = dump(serial), b = dump(staged);
  EXPECT_EQ(a, b);
  EXPECT_GT(a.size(), 10u);
  EXPECT_GT(serial.get<Counter>()->value, 1);  // the singleton write was merged in between
  for (auto& s : stages) s.stage_free();
}

TEST(Pipeline, MultiThreadedSystemsSplitAcrossTaskThreads) {
  kecs::world w;
  w.set_task_threads(4);
  w.component<Velocity>();
  for (int i = 0; i < 1000; ++i) w.entity().set(Position{1, 0});
  w.system<Position>("Grow").multi_threaded().run([](kecs::iter& it) {
    while (it.next())
      for (int i = 0; i < it.count(); ++i) {
        it.field<Position>(0)[i].x += 1;
        it.entity(i).mut(it.world()).set(Velocity{float(it.world().get_stage_id()), 0});
        // New ids are handed out to several workers at once.
        if (static_cast<int>(it.entities()[i]) % 100 == 0) it.world().entity().set(Counter{1});
      }
  });
  w.component<Counter>();
  w.progress(0.1f);
  int spawned = 0;
  w.query<const Counter>().each([&](const Counter& c) { spawned += c.value; });
  EXPECT_EQ(spawned, 10);
  int rows = 0;
  std::set<int> stage_ids;
  w.query<const Position, const Velocity>().each([&](const Position& p, const Velocity& v) {
    EXPECT_EQ(p.x, 2);
    stage_ids.insert(static_cast<int>(v.x));
    ++rows;
  });
  EXPECT_EQ(rows, 1000);
  EXPECT_EQ(stage_ids.size(), 4u);
}

struct Mark {};

// Two multi-threaded systems in one run set a value on every row; the OnSet observer logs
// the order in which the merge applies them.
std::vector<std::pair<int, kecs::entity_t>> split_run_log(std::int32_t threads) {
  kecs::world w;
  w.set_task_threads(threads);
  std::vector<std::pair<int, kecs::entity_t>> log;
  w.observer<const Counter>().event(kecs::OnSet).each([&](kecs::entity e, const Counter& c) {
    log.emplace_back(c.value, e.id());
  });
  // Tables of 1, 5 and 7 rows: the first has no rows for most workers.
  for (int i = 0; i < 13; ++i) {
    kecs::entity e = w.entity().set(Position{float(i), 0}).add<Counter>();
    if (i >= 1) e.add<Mark>();
    if (i >= 6) e.set(Velocity{1, 1});
  }
  log.clear();
  for (int value : {1, 2}) {
    w.system<const Position, const Counter>(value == 1 ? "A" : "B").multi_threaded().run([value](kecs::iter& it) {
      while (it.next())
        for (int i = 0; i < it.count(); ++i) it.entity(i).mut(it.world()).set(Counter{value});
    });
  }
  EXPECT_EQ(w.pipeline_ops(w.get_pipeline()).size(), 1u);
  w.progress(0.1f);
  return log;
}

TEST(Pipeline, SplitRunsMergeCommandsInSerialOrder) {
  std::vector<std::pair<int, kecs::entity_t>> serial = split_run_log(1);
  ASSERT_EQ(serial.size(), 26u);
  EXPECT_EQ(serial.front().first, 1);
  EXPECT_EQ(serial.back().first, 2);
  for (std::int32_t threads : {2, 3, 4, 8}) EXPECT_EQ(split_run_log(threads), serial) << threads << " threads";
}

TEST(Pipeline, SplitRunsKeepChangeDetection) {
  for (std::int32_t threads : {1, 4}) {
    kecs::world w;
    w.set_task_threads(threads);
    // One row: with four workers it belongs to the last one alone.
    w.entity().set(Position{0, 0});
    auto watch = w.query_cached<const Position>();
    watch.each([](const Position&) {});
    ASSERT_FALSE(watch.changed());
    std::vector<int> own_changed;
    w.system<Position>("Grow").multi_threaded().run([&](kecs::iter& it) {
      while (it.next()) {
        own_changed.push_back(it.changed() ? 1 : 0);
        for (int i = 0; i < it.count(); ++i) it.field<Position>(0)[i].x += 1;
      }
    });
    w.progress(0.1f);
    EXPECT_TRUE(watch.changed()) << threads << " threads";
    w.progress(0.1f);
    // The system's own writes are no change for itself.
    EXPECT_EQ(own_changed, (std::vector<int>{1, 0})) << threads << " threads";
  }
}

TEST(Pipeline, ASystemMayDeleteItsPipeline) {
  for (bool immediate : {true, false}) {
    kecs::world w;
    kecs::entity p = w.pipeline_builder(w.entity("Doomed")).with(kecs::System).build();
    w.system_builder("Deleter").immediate(immediate).run([p](kecs::iter& it) {
      while (it.next()) it.world().entity(p.id()).destruct();
    });
    int later = 0;
    // Immediate when the deleter is not, and the other way round: always a later run.
    w.system_builder("Later").immediate(!immediate).run([&later](kecs::iter& it) {
      while (it.next()) ++later;
    });
    ASSERT_EQ(w.pipeline_ops(p).size(), 2u);
    w.run_pipeline(p, 0.1f);
    EXPECT_FALSE(p.is_alive()) << immediate;
    EXPECT_EQ(later, 0) << immediate;
  }
}

TEST(System, ASystemMayDeleteItself) {
  struct Case {
    const char* name;
    bool immediate;
    bool by_run;  // w.run() instead of progress()
  };
  const Case cases[] = {{"immediate", true, false}, {"deferred", false, false}, {"run", false, true}};
  for (const Case& c : cases) {
    static int freed = 0;
    freed = 0;
    kecs::world w;
    w.entity().set(Position{});
    int rows = 0;
    kecs::entity self = w.system<Position>("Self")
                            .immediate(c.immediate)
                            .ctx(&freed, [](void* p) { ++*static_cast<int*>(p); })
                            .run([&rows](kecs::iter& it) {
                              while (it.next()) rows += it.count();
                              it.world().entity(it.system()).destruct();
                            });
    if (c.by_run) {
      w.run(self, 0.1f);
    } else {
      w.progress(0.1f);
    }
    EXPECT_EQ(rows, 1) << c.name;
    EXPECT_FALSE(self.is_alive()) << c.name;
    EXPECT_EQ(freed, 1) << c.name;
    w.progress(0.1f);
    EXPECT_EQ(rows, 1) << c.name;
  }
}

TEST(System, ContextNoQueryAndMeasuredTime) {
  static int freed = 0;
  int runs = 0;
  {
    kecs::world w;
    w.measure_system_time(true);
    kecs::entity s = w.system_builder("Once").ctx(new int(5), [](void* p) {
      ++freed;
      delete static_cast<int*>(p);
    }).run([&](kecs::iter& it) {
      while (it.next()) {
        EXPECT_EQ(it.count(), 0);
        EXPECT_EQ(*static_cast<int*>(it.ctx()), 5);
        ++runs;
      }
    });
    w.progress(1);
    w.progress(1);
    EXPECT_EQ(runs, 2);
    const kecs::system_info_t* info = w.system_info(s);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->invoke_count, 2);
    EXPECT_GT(info->time_spent, 0.0);
    EXPECT_GE(w.info().system_time_total, info->time_spent);
    EXPECT_FALSE(info->has_query);
    EXPECT_EQ(w.lookup("Once").id(), s.id());
    EXPECT_TRUE(w.system_active(s));
    kecs::entity idle = w.system<Position>("Idle").each([](Position&) {});
    EXPECT_FALSE(w.system_active(idle));
    w.entity().set(Position{});
    auto watch = w.query_cached<const Position>();
    watch.each([](const Position&) {});
    EXPECT_TRUE(w.system_active(idle));
    EXPECT_TRUE(w.system_active(idle));
    // Asking marks nothing: neither a reader nor the system sees a change from it.
    EXPECT_FALSE(watch.changed());
    EXPECT_TRUE(w.system_info(idle)->query.changed());
    const kecs::system_info_t* idle_info = w.system_info(idle);
    ASSERT_EQ(idle_info->query.terms().size(), 1u);
    EXPECT_EQ(idle_info->query.terms()[0].id, w.id<Position>());
    EXPECT_EQ(idle_info->query.terms()[0].src, kecs::src_kind::This);
    EXPECT_EQ(idle_info->query.terms()[0].inout, kecs::inout_kind::Default);
    kecs::query borrowed = idle_info->query;
    borrowed.destruct();  // a system's query ends with the system, not before
    EXPECT_TRUE(w.system_active(idle));
    w.progress(1);
    EXPECT_EQ(w.system_info(idle)->invoke_count, 1);
  }
  EXPECT_EQ(freed, 1);
}

TEST(Pipeline, DisabledPhasesLeaveTheirSystemsOut) {
  kecs::world w;
  kecs::entity early = w.entity("Early").add(kecs::Phase).depends_on(kecs::OnUpdate);
  kecs::entity late = w.entity("Late").add(kecs::Phase).depends_on(early);
  std::vector<std::string> ran;
  auto system_in = [&](const char* name, kecs::entity_t phase) {
    return w.system(name).kind(phase).run([&ran, name](kecs::iter& it) {
      while (it.next()) ran.push_back(name);
    });
  };
  system_in("update", kecs::OnUpdate);
  system_in("early", early);
  system_in("late", late);
  kecs::entity alone = system_in("alone", kecs::OnUpdate);
  w.progress();
  EXPECT_EQ(ran, (std::vector<std::string>{"update", "alone", "early", "late"}));
  // A disabled phase takes the phases that depend on it along; a disabled system goes alone.
  early.disable();
  alone.disable();
  ran.clear();
  w.progress();
  EXPECT_EQ(ran, (std::vector<std::string>{"update"}));
  early.enable();
  alone.enable();
  ran.clear();
  w.progress();
  EXPECT_EQ(ran, (std::vector<std::string>{"update", "alone", "early", "late"}));
  EXPECT_EQ(w.pipeline_systems(w.get_pipeline()).size(), 4u);
}

}  // namespace
