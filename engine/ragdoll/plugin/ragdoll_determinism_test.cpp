// Ragdolls under the tick graph: bodies going down and getting up on a height field while
// characters walk; the state and every physics state come out the same on 1 and 14
// workers, under several shuffled system orders, and on a second run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/body/api/body.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/jobs/api/lane.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "engine/ragdoll/api/ragdoll.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::ragdoll {
namespace {

constexpr int kTicks = 600;
constexpr int kBodies = 8;
constexpr int kWalkers = 4;

void ImportByName(kecs::world& world, const char* name) {
  const plugin::ImportFunction import = plugin::FindImport(name);
  ASSERT_NE(import, nullptr) << name;
  import(world);
}

struct Fnv {
  std::uint64_t value = 1469598103934665603ull;
  void Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
  void Add(const physics::BodyState& state) {
    Add(state.position.data(), sizeof(state.position));
    Add(&state.rotation, sizeof(state.rotation));
  }
};

// Body i is down from tick 20 + 10 i to tick 200 + 10 i, then gets up and is released.
bool DownAt(int body, int tick) { return tick >= 20 + 10 * body && tick < 200 + 10 * body; }

struct Outcome {
  std::uint64_t state = 0;
  std::uint64_t physics = 0;
  std::uint32_t ragdolls_seen = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome RunWorld(std::int32_t workers, std::uint64_t seed) {
  Outcome outcome;
  kecs::world world;
  world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  world.set(jobs::PoolSettings{workers + 1, nullptr, false});
  ImportByName(world, "kemlin::jobs::JobsModule");
  ImportByName(world, "kemlin::physics::PhysicsModule");
  ImportByName(world, "kemlin::body::Body");
  ImportByName(world, "kemlin::ragdoll::Ragdoll");
  physics::World& physics = *world.get<physics::Service>()->world;

  constexpr std::uint32_t kSide = 65;
  std::vector<float> heights(kSide * kSide);
  for (std::uint32_t z = 0; z < kSide; ++z) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      heights[z * kSide + x] = 0.6f * std::sin(0.3f * static_cast<float>(x)) * std::cos(0.2f * static_cast<float>(z));
    }
  }
  physics.AddBody(physics::World::HeightFieldShape(physics::HeightFieldDesc{heights.data(), kSide * kSide, kSide, {1, 1, 1}}),
                  {-32, 0, -32}, 0, {0, 0, 0, 1});

  std::vector<kecs::entity> bodies;
  for (int i = 0; i < kBodies; ++i) {
    const double x = -12.0 + 3.0 * i;
    const float yaw = 0.4f * static_cast<float>(i);
    bodies.push_back(world.entity()
                         .set(ecs::AssignedStableId(100 + static_cast<std::uint64_t>(kBodies - i)))
                         .set(body::BodyPlan{body::NameHash("biped")})
                         .set(ecs::Position{x, 1.5, 4.0})
                         .set(ecs::Rotation{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)}));
  }
  std::vector<physics::CharacterHandle> walkers;
  std::vector<physics::CharacterState> walking(kWalkers);
  for (int i = 0; i < kWalkers; ++i) {
    physics::CharacterDesc desc;
    desc.position = {-10.0 + 6.0 * i, 2.0, -6.0};
    desc.inner_body = 1;
    walkers.push_back(physics.AddCharacter(desc));
    walking[i].position = desc.position;
  }

  jobs::TickGraph::Settings settings;
  settings.shuffle = true;
  settings.seed = seed;
  settings.schedule.workers = workers;
  jobs::TickGraph graph(world, settings);
  for (int tick = 0; tick < kTicks; ++tick) {
    for (int i = 0; i < kBodies; ++i) {
      if (DownAt(i, tick)) {
        bodies[i].set(body::BodyLimits{{}, {}, i % 3 == 0 ? body::kDead : body::kDown});
      } else if (bodies[i].has<body::BodyLimits>()) {
        bodies[i].remove<body::BodyLimits>();
      }
    }
    for (int i = 0; i < kWalkers; ++i) {
      const float angle = 0.01f * static_cast<float>(tick) + static_cast<float>(i);
      walking[i] = physics.UpdateCharacter(walkers[i], walking[i], {2.0f * std::cos(angle), walking[i].velocity[1] - 9.81f / 64, 2.0f * std::sin(angle)});
    }
    graph.Run(1.0f / 64);
    std::uint32_t live = 0;
    world.query<const RagdollBody>().each([&live](kecs::entity, const RagdollBody&) { ++live; });
    outcome.ragdolls_seen = std::max(outcome.ragdolls_seen, live);
    if (tick == 300) {
      // Mid-run, while ragdolls lie and get up, every part's state counts too.
      Fnv fnv;
      std::vector<std::pair<ecs::StableId, std::uint32_t>> held;
      world.query<const RagdollBody, const ecs::StableId>().each(
          [&held](kecs::entity, const RagdollBody& r, const ecs::StableId& id) { held.push_back({id, r.id}); });
      std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first.lo < b.first.lo; });
      for (const auto& [id, handle] : held) {
        for (const physics::BodyId part : physics.RagdollParts(handle)) {
          physics::BodyState state;
          physics.ReadBodies(&part, 1, &state, 1);
          fnv.Add(state);
        }
      }
      outcome.physics = fnv.value;
    }
  }
  Fnv fnv;
  fnv.Add(&outcome.physics, sizeof(outcome.physics));
  for (const physics::CharacterState& state : walking) {
    fnv.Add(state.position.data(), sizeof(state.position));
    fnv.Add(state.velocity.data(), sizeof(state.velocity));
  }
  outcome.physics = fnv.value;
  outcome.state = serialize::HashState(world, serialize::kSelectAll);
  return outcome;
}

TEST(RagdollDeterminism, SameOnOneAndFourteenWorkersUnderShuffledOrders) {
  const Outcome reference = RunWorld(1, 1);
  EXPECT_EQ(reference.ragdolls_seen, static_cast<std::uint32_t>(kBodies));
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    EXPECT_EQ(RunWorld(1, seed), reference) << "1 worker, seed " << seed;
    EXPECT_EQ(RunWorld(14, seed), reference) << "14 workers, seed " << seed;
  }
}

}  // namespace
}  // namespace kemlin::ragdoll
