#include "engine/tick_graph/internal/sample_world.h"

#include <array>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/serialize/api/ecs_state.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::tick_graph::sample {
namespace {

struct Alpha {
  float v;
};
struct Beta {
  float v;
};
struct Gamma {
  float v;
};
struct Delta {
  float v;
};
struct Epsilon {
  float v;
};
struct Count {
  std::int32_t v;
};
struct Score {
  double total;
};
struct Flag {};

enum class Kind { Mix, SumScore, UseScore, Count, Tagger, Deleter, Creator, Settle, Survey };

constexpr int kNone = -1;

struct SystemPlan {
  const char* name;
  int phase;  // index into the tick phases below
  Kind kind;
  std::array<int, 2> reads;  // value components (0 Alpha .. 4 Epsilon)
  int write;
  bool multi_threaded;
  const char* after = nullptr;
};

// Phases: 0 Input, 1 PreSim, 2 Sim, 3 Physics, 4 PostSim.
const std::vector<SystemPlan>& Plans() {
  static const std::vector<SystemPlan> plans = {
      {"MixAlpha", 0, Kind::Mix, {1, kNone}, 0, true},
      {"MixBeta", 0, Kind::Mix, {2, kNone}, 1, true},
      {"MixGamma", 0, Kind::Mix, {0, 3}, 2, true},
      {"DriftDelta", 0, Kind::Mix, {kNone, kNone}, 3, true},
      {"UseScoreEpsilon", 0, Kind::UseScore, {kNone, kNone}, 4, true},
      {"MixAlphaLate", 1, Kind::Mix, {2, 4}, 0, true},
      {"MixDelta", 1, Kind::Mix, {1, kNone}, 3, false},
      {"SumScore", 1, Kind::SumScore, {0, kNone}, kNone, false},
      {"UseScoreBeta", 1, Kind::UseScore, {kNone, kNone}, 1, true},
      {"MixEpsilon", 1, Kind::Mix, {3, kNone}, 4, true},
      {"MixGammaAfter", 1, Kind::Mix, {1, 4}, 2, true, "MixEpsilon"},
      {"MixBetaSim", 2, Kind::Mix, {0, kNone}, 1, true},
      {"MixAlphaSim", 2, Kind::Mix, {3, kNone}, 0, true},
      {"SettleDelta", 2, Kind::Settle, {kNone, kNone}, 3, false},
      {"MixEpsilonSim", 2, Kind::Mix, {2, kNone}, 4, true},
      {"MixGammaSim", 2, Kind::Mix, {0, 1}, 2, false},
      {"SurveyGamma", 2, Kind::Survey, {0, kNone}, 2, true},
      {"MixDeltaSim", 2, Kind::Mix, {4, kNone}, 3, true},
      {"MixAlphaPhysics", 3, Kind::Mix, {1, 2}, 0, true},
      {"MixBetaPhysics", 3, Kind::Mix, {3, kNone}, 1, false},
      {"MixGammaPhysics", 3, Kind::Mix, {4, kNone}, 2, true},
      {"MixDeltaPhysics", 3, Kind::Mix, {0, kNone}, 3, true},
      {"MixEpsilonPhysics", 3, Kind::Mix, {1, kNone}, 4, false},
      {"SumScorePhysics", 3, Kind::SumScore, {2, kNone}, kNone, false},
      {"UseScoreGamma", 3, Kind::UseScore, {kNone, kNone}, 2, true},
      {"MixAlphaAfter", 3, Kind::Mix, {4, kNone}, 0, true, "MixAlphaPhysics"},
      {"MixBetaPost", 4, Kind::Mix, {0, 2}, 1, true},
      {"MixDeltaPost", 4, Kind::Mix, {1, kNone}, 3, true},
      {"CountUp", 4, Kind::Count, {kNone, kNone}, kNone, false},
      {"TagHighGamma", 4, Kind::Tagger, {2, kNone}, kNone, false},
      {"DeleteCounted", 4, Kind::Deleter, {kNone, kNone}, kNone, false},
      {"CreateBodies", 4, Kind::Creator, {kNone, kNone}, kNone, false},
  };
  return plans;
}

struct Ids {
  std::array<kecs::entity_t, 5> values{};
  kecs::entity_t count = 0, score = 0, flag = 0;
};

template <class T>
kecs::entity_t RegisterValue(const kecs::world& world, bool is_float) {
  const kecs::entity c = ecs::Register<T>(world);
  if (is_float) {
    (void)kecs::meta::struct_builder(world, c).member<float>("v").build();
  } else {
    (void)kecs::meta::struct_builder(world, c).member<std::int32_t>("v").build();
  }
  ecs::AddTrait<ecs::trait::Persistent>(c);
  return c.id();
}

kecs::entity_t PhaseOf(const kecs::world& world, int index) {
  switch (index) {
    case 0:
      return world.id<ecs::phase::Input>();
    case 1:
      return world.id<ecs::phase::PreSim>();
    case 2:
      return world.id<ecs::phase::Sim>();
    case 3:
      return world.id<ecs::phase::Physics>();
    default:
      return world.id<ecs::phase::PostSim>();
  }
}

void SetBody(kecs::entity e, std::int32_t i) {
  const float f = static_cast<float>(i % 1000);
  e.set(Alpha{f * 0.5f}).set(Beta{f * 0.25f + 1}).set(Gamma{f * 0.1f}).set(Delta{1000 - f}).set(Epsilon{f * 0.75f});
  e.set(Count{i});
}

void Mix(kecs::iter& it, const SystemPlan& plan) {
  while (it.next()) {
    std::int32_t field = 0;
    const float* in[2] = {nullptr, nullptr};
    for (std::size_t r = 0; r < 2; ++r) {
      if (plan.reads[r] != kNone) in[r] = it.field<const float>(field++);
    }
    float* out = it.field<float>(field);
    const float dt = it.delta_time();
    for (std::int32_t row = 0; row < it.count(); ++row) {
      float add = 0.001f * dt;
      for (const float* source : in) {
        if (source != nullptr) add += source[row] * 0.01f;
      }
      out[row] = out[row] * 0.995f + add;
    }
  }
}

void MakeSystem(kecs::world& world, const Ids& ids, const SystemPlan& plan, std::vector<kecs::entity>& made) {
  kecs::system_builder builder = world.system_builder(plan.name);
  builder.kind(PhaseOf(world, plan.phase)).multi_threaded(plan.multi_threaded);
  const SystemPlan* s = &plan;
  kecs::entity system;
  switch (plan.kind) {
    case Kind::Mix:
    case Kind::Survey:
      for (const int r : plan.reads) {
        if (r != kNone) builder.with(ids.values[static_cast<std::size_t>(r)]).in();
      }
      builder.with(ids.values[static_cast<std::size_t>(plan.write)]).inout();
      system = builder.run([s](kecs::iter& it) { Mix(it, *s); });
      if (plan.kind == Kind::Survey) ecs::SystemReadsAll(system);
      break;
    case Kind::Settle:
      builder.with(ids.values[static_cast<std::size_t>(plan.write)]).inout().immediate();
      system = builder.run([](kecs::iter& it) {
        while (it.next()) {
          float* v = it.field<float>(0);
          for (std::int32_t row = 0; row < it.count(); ++row) v[row] = v[row] * 0.5f + 1.0f;
        }
      });
      break;
    case Kind::SumScore:
      builder.with(ids.values[static_cast<std::size_t>(plan.reads[0])]).in().with(ids.score).src(ids.score).inout();
      system = builder.run([](kecs::iter& it) {
        while (it.next()) {
          const float* v = it.field<const float>(0);
          Score* score = it.field<Score>(1);
          for (std::int32_t row = 0; row < it.count(); ++row) score->total += v[row];
        }
      });
      break;
    case Kind::UseScore:
      builder.with(ids.score).src(ids.score).in().with(ids.values[static_cast<std::size_t>(plan.write)]).inout();
      system = builder.run([](kecs::iter& it) {
        while (it.next()) {
          const Score* score = it.field<const Score>(0);
          float* v = it.field<float>(1);
          const auto bias = static_cast<float>(static_cast<std::int64_t>(score->total) % 7) * 0.001f;
          for (std::int32_t row = 0; row < it.count(); ++row) v[row] = v[row] * 0.99f + bias;
        }
      });
      break;
    case Kind::Count:
      builder.with(ids.count).inout();
      system = builder.run([](kecs::iter& it) {
        while (it.next()) {
          Count* c = it.field<Count>(0);
          for (std::int32_t row = 0; row < it.count(); ++row) c[row].v += 1;
        }
      });
      break;
    case Kind::Tagger: {
      const kecs::entity_t flag = ids.flag;
      builder.with(ids.values[static_cast<std::size_t>(plan.reads[0])]).in();
      system = builder.run([flag](kecs::iter& it) {
        while (it.next()) {
          const float* v = it.field<const float>(0);
          const bool tagged = it.table().has(flag);  // every row of a table agrees
          for (std::int32_t row = 0; row < it.count(); ++row) {
            const bool high = static_cast<std::int64_t>(v[row]) % 3 == 0;
            if (high == tagged) continue;
            // Commands go to the system's own stage, never the shared main one.
            kecs::entity e = it.entity(row).mut(it.world());
            if (high) {
              e.add(flag);
            } else {
              e.remove(flag);
            }
          }
        }
      });
      ecs::SystemWrites<Flag>(system);
      break;
    }
    case Kind::Deleter:
      builder.with(ids.count).in();
      system = builder.run([](kecs::iter& it) {
        while (it.next()) {
          const Count* c = it.field<const Count>(0);
          for (std::int32_t row = 0; row < it.count(); ++row) {
            if (c[row].v % 53 == 0 && (c[row].v / 53) % 64 == 0) it.entity(row).mut(it.world()).destruct();
          }
        }
      });
      break;
    case Kind::Creator:
      system = builder.run([](kecs::iter& it) {
        const kecs::world stage = it.world();
        const std::int64_t frame = stage.get_world().info().frame_count_total;
        if (frame % 16 == 0) {
          for (std::int32_t i = 0; i < 3; ++i) SetBody(stage.entity(), static_cast<std::int32_t>(frame) + i);
        }
        while (it.next()) {
        }
      });
      ecs::SystemCreates<Alpha>(system);
      ecs::SystemCreates<Beta>(system);
      break;
  }
  made.push_back(system);
}

}  // namespace

std::int32_t SystemCount() { return static_cast<std::int32_t>(Plans().size()); }

void Build(kecs::world& world, std::int32_t entities) {
  world.import<ecs::Phases>();
  Ids ids;
  ids.values = {RegisterValue<Alpha>(world, true), RegisterValue<Beta>(world, true), RegisterValue<Gamma>(world, true),
                RegisterValue<Delta>(world, true), RegisterValue<Epsilon>(world, true)};
  ids.count = RegisterValue<Count>(world, false);
  const kecs::entity score = ecs::Register<Score>(world);
  (void)kecs::meta::struct_builder(world, score).member<double>("total").build();
  ecs::AddTrait<ecs::trait::Persistent>(ecs::SetSingleton(score));
  ids.score = score.id();
  const kecs::entity flag = ecs::Register<Flag>(world);
  ecs::AddTrait<ecs::trait::Persistent>(flag);
  ids.flag = flag.id();
  world.set(Score{0});
  for (std::int32_t i = 0; i < entities; ++i) SetBody(world.entity(), i);

  std::vector<kecs::entity> made;
  for (const SystemPlan& plan : Plans()) MakeSystem(world, ids, plan, made);
  for (std::size_t i = 0; i < Plans().size(); ++i) {
    if (Plans()[i].after == nullptr) continue;
    for (const kecs::entity& target : made) {
      if (target.name() == Plans()[i].after) ecs::SystemAfter(made[i], target.id());
    }
  }
}

std::uint64_t Hash(const kecs::world& world) { return serialize::HashState(world, serialize::kSelectAll); }

}  // namespace kemlin::tick_graph::sample
