#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/lane.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "game/app/api/launch.h"
#include "game/app/spawn/api/spawn.h"
#include "game/app/spawn/internal/spawn_plan.h"
#include "game/app/startup/api/client_config.h"
#include "game/combat/api/combat.h"
#include "game/player/api/player.h"
#include "game/streaming/api/settings.h"
#include "game/terrain/api/terrain.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::app {
namespace {

void ImportByName(kecs::world& world, const char* name) {
  const plugin::ImportFunction import = plugin::FindImport(name);
  ASSERT_NE(import, nullptr) << name;
  import(world);
}

const worldgen::TerrainGenerator& Generator() {
  static const worldgen::TerrainGenerator generator = [] {
    const auto def = worldgen::BuiltinWorldgenDefinition();
    return *worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

std::uint32_t GeneratorVersion() { return static_cast<std::uint32_t>(Generator().GeneratorVersion()); }

// The height in cm of the centre sample of a chunk, cooked independently of the spawn.
std::int32_t CentreHeight(std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
  auto chunk = std::make_unique<worldgen::TerrainChunkData>();
  EXPECT_TRUE(worldgen::CookTerrainChunk(Generator(), ecs::WorldSeed{seed, GeneratorVersion()},
                                         worldgen::ChunkKey(cx, cz), *chunk));
  return chunk->heights[32 * 65 + 32];
}

// A world as the products have it when the spawn is imported: the core module, a physics
// world in its service and, unless `launch` is null, the launch record.
struct SpawnWorld {
  physics::World physics{physics::WorldSettings{}};
  kecs::world world;

  explicit SpawnWorld(const Launch* launch, bool with_physics = true) {
    ImportByName(world, "kemlin::ecs::Core");
    world.component<physics::Service>(kecs::root).add_trait(kecs::Singleton);
    if (with_physics) world.set(physics::Service{&physics});
    if (launch != nullptr) {
      world.component<Launch>(kecs::root).add_trait(kecs::Singleton);
      world.set(*launch);
    }
    ImportByName(world, "kemlin::app::Spawn");
  }

  std::vector<kecs::entity> Chunks() const {
    std::vector<kecs::entity> out;
    world.each<const ecs::ChunkCoord, const worldgen::TerrainChunk>(
        [&](kecs::entity e, const ecs::ChunkCoord&, const worldgen::TerrainChunk&) { out.push_back(e); });
    return out;
  }
  kecs::entity Player() const { return world.lookup("LocalPlayer"); }
};

TEST(Spawn, BuiltInConfigurationWithoutLaunchRecord) {
  SpawnWorld w(nullptr);
  const kecs::world& world = w.world;

  const ecs::WorldSeed* seed = world.get<ecs::WorldSeed>();
  ASSERT_NE(seed, nullptr);
  EXPECT_EQ(seed->seed, 20261129u);
  EXPECT_EQ(seed->generator_version, GeneratorVersion());

  // The chunk entity is there before any tick, with the cooked record in the store.
  const std::vector<kecs::entity> chunks = w.Chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(*chunks[0].get<ecs::ChunkCoord>(), (ecs::ChunkCoord{0, 0}));
  const worldgen::TerrainChunk handle = *chunks[0].get<worldgen::TerrainChunk>();
  EXPECT_EQ(handle.key, worldgen::ChunkKey(0, 0));
  const worldgen::TerrainChunkData* data = world.get<worldgen::TerrainChunks>()->Resolve(handle);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->hash, handle.hash);
  const std::int32_t ground = CentreHeight(20261129, 0, 0);
  EXPECT_EQ(data->heights[32 * 65 + 32], ground);
  EXPECT_EQ(chunks[0].parent().id(), 0u);

  const kecs::entity player = w.Player();
  ASSERT_NE(player.id(), 0u);
  EXPECT_EQ(player.parent().id(), 0u);  // made at the root, not inside the module
  EXPECT_TRUE(player.has<player::LocalPlayer>());
  EXPECT_TRUE(player.has<player::Player>());
  EXPECT_TRUE(player.has<worldgen::Viewer>());
  const ecs::Position* at = player.get<ecs::Position>();
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->x, 32.0);
  EXPECT_EQ(at->z, 32.0);
  EXPECT_EQ(at->y, (ground + 50) / 100.0);
  EXPECT_EQ(player.get<player::LookAngles>()->yaw, 0.0f);
  EXPECT_EQ(player.get<player::LookAngles>()->pitch, 0.0f);
  EXPECT_EQ(player.get<player::CharacterMotion>()->velocity.x, 0.0f);
  EXPECT_EQ(player.get<player::CharacterMotion>()->velocity.y, 0.0f);

  // Combat: the built-in starting health and the character's inner body as the hitbox.
  const player::CharacterBody* body = player.get<player::CharacterBody>();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->id, 1u);
  const combat::Health* health = player.get<combat::Health>();
  ASSERT_NE(health, nullptr);
  EXPECT_EQ(health->current, 100.0f);
  EXPECT_EQ(health->max, 100.0f);
  const physics::BodyId inner = w.physics.CharacterInnerBody(1);
  EXPECT_NE(inner, physics::kNoBody);
  EXPECT_EQ(player.get<combat::Hitbox>()->body, inner);

  const ecs::StableId* id = player.get<ecs::StableId>();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, (ecs::StableId{0x8000000000000000ull, 1}));
  EXPECT_EQ(ecs::FindByStableId(world, *id).id(), player.id());
}

TEST(Spawn, LaunchSeedWinsWhateverItsValue) {
  for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{777}}) {
    SCOPED_TRACE(seed);
    Launch launch;
    launch.seed = seed;
    SpawnWorld w(&launch);
    EXPECT_EQ(w.world.get<ecs::WorldSeed>()->seed, seed);
    const kecs::entity player = w.Player();
    ASSERT_NE(player.id(), 0u);
    EXPECT_EQ(player.get<ecs::Position>()->y, (CentreHeight(seed, 0, 0) + 50) / 100.0);
    EXPECT_EQ(*player.get<ecs::StableId>(), (ecs::StableId{0x8000000000000000ull, 1}));
  }
}

TEST(Spawn, ResumePointPlacesThePlayerExactlyInItsChunk) {
  Launch launch;
  launch.seed = 99;
  launch.resume = ResumePoint{99, -0.5, 17.25, 130.0, 1.25f, -0.3f, 2.0f, -1.5f, 0.25f};
  SpawnWorld w(&launch);
  const std::vector<kecs::entity> chunks = w.Chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(*chunks[0].get<ecs::ChunkCoord>(), (ecs::ChunkCoord{-1, 2}));
  const worldgen::TerrainChunkData* data =
      w.world.get<worldgen::TerrainChunks>()->Resolve(*chunks[0].get<worldgen::TerrainChunk>());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->heights[32 * 65 + 32], CentreHeight(99, -1, 2));

  const kecs::entity player = w.Player();
  const ecs::Position* at = player.get<ecs::Position>();
  EXPECT_EQ(at->x, -0.5);
  EXPECT_EQ(at->y, 17.25);
  EXPECT_EQ(at->z, 130.0);
  EXPECT_EQ(player.get<player::LookAngles>()->yaw, 1.25f);
  EXPECT_EQ(player.get<player::LookAngles>()->pitch, -0.3f);
  const player::CharacterMotion* motion = player.get<player::CharacterMotion>();
  EXPECT_EQ(motion->velocity.x, 2.0f);
  EXPECT_EQ(motion->velocity.y, -1.5f);
  EXPECT_EQ(motion->velocity.z, 0.25f);
  EXPECT_EQ(motion->ground, 3);  // the rest as a new body has it
  EXPECT_EQ(motion->ground_normal.y, 1.0f);
}

TEST(Spawn, WithoutPhysicsThePlayerHasNoCharacterAndNoHitboxBody) {
  SpawnWorld w(nullptr, /*with_physics=*/false);
  const kecs::entity player = w.Player();
  ASSERT_NE(player.id(), 0u);
  EXPECT_EQ(player.get<player::CharacterBody>()->id, 0u);
  EXPECT_EQ(player.get<combat::Hitbox>()->body, physics::kNoBody);
}

TEST(SpawnPlan, ChunkOfPointAsTable) {
  struct Case {
    double x, z;
    std::optional<ecs::ChunkCoord> chunk;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 0, ecs::ChunkCoord{0, 0}},
      {-0.5, 130, ecs::ChunkCoord{-1, 2}},
      {63.999, 64, ecs::ChunkCoord{0, 1}},
      {-64, -64.0001, ecs::ChunkCoord{-1, -2}},
      {64.0 * 2147483647.0, 0, ecs::ChunkCoord{2147483647, 0}},
      {-64.0 * 2147483648.0, 0, ecs::ChunkCoord{-2147483647 - 1, 0}},
      {64.0 * 2147483648.0, 0, std::nullopt},
      {0, 1e300, std::nullopt},
      {nan, 0, std::nullopt},
      {0, -std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
    EXPECT_EQ(spawn::ChunkOfPoint(c.x, c.z), c.chunk);
  }
}

TEST(SpawnPlan, SeedChunkAndHeightAsTable) {
  const startup::ClientConfig configured{555, "t", 3, -4, 120};
  Launch plain;
  plain.seed = 0;
  Launch resumed;
  resumed.seed = 8;
  resumed.resume = ResumePoint{8, 100.0, 5.0, -1.0};
  Launch far;
  far.seed = 9;
  far.resume = ResumePoint{9, 1e300, 5.0, 0.0};
  struct Case {
    const char* name;
    const Launch* launch;
    std::optional<startup::ClientConfig> client;
    std::uint64_t seed;
    ecs::ChunkCoord chunk;
    std::int32_t height_cm;
    bool resume;
    bool outside;
  };
  const Case cases[] = {
      {"built-in configuration", nullptr, startup::ReadClientConfig(), 20261129, {0, 0}, 50, false, false},
      {"configured spawn", nullptr, configured, 555, {3, -4}, 120, false, false},
      {"no configuration", nullptr, std::nullopt, 0, {0, 0}, 50, false, false},
      {"launch seed 0 wins", &plain, configured, 0, {3, -4}, 120, false, false},
      {"resume chunk", &resumed, configured, 8, {1, -1}, 120, true, false},
      {"resume beyond the grid", &far, configured, 9, {3, -4}, 120, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const spawn::SpawnPlan plan = spawn::PlanSpawn(c.launch, c.client);
    EXPECT_EQ(plan.seed, c.seed);
    EXPECT_EQ(plan.chunk, c.chunk);
    EXPECT_EQ(plan.height_cm, c.height_cm);
    EXPECT_EQ(plan.resume.has_value(), c.resume);
    EXPECT_EQ(plan.resume_outside, c.outside);
  }
}

// With streaming and terrain the spawn chunk is an ordinary chunk: it gets its collider,
// the streamer loads the chunks around the player and never cooks the spawn chunk twice.
TEST(Spawn, SpawnChunkIsManagedLikeAStreamedChunk) {
  const testkit::TempFolder folder("kemlin-spawn-");
  const testkit::ScopedEnv appdata("LOCALAPPDATA", folder.path().string());
  kecs::world world;
  world.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
  world.set(jobs::PoolSettings{2, nullptr, true});
  ImportByName(world, "kemlin::ecs::Core");
  ImportByName(world, "kemlin::jobs::JobsModule");
  ImportByName(world, "kemlin::physics::PhysicsModule");
  world.set(streaming::Config{2, 3, 16, 16, true});
  ImportByName(world, "kemlin::streaming::Streaming");
  ImportByName(world, "kemlin::app::Spawn");
  ImportByName(world, "kemlin::terrain::Terrain");

  auto count_at = [&](std::int32_t cx, std::int32_t cz) {
    int n = 0;
    world.each<const ecs::ChunkCoord, const worldgen::TerrainChunk>(
        [&](kecs::entity, const ecs::ChunkCoord& c, const worldgen::TerrainChunk&) { n += c == ecs::ChunkCoord{cx, cz}; });
    return n;
  };
  ASSERT_EQ(count_at(0, 0), 1);
  for (int i = 0; i < 8; ++i) world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64);
  EXPECT_EQ(count_at(0, 0), 1);
  EXPECT_EQ(count_at(1, 1), 1);
  EXPECT_EQ(count_at(-2, 0), 1);
  int loaded = 0;
  kecs::entity spawn_chunk;
  world.each<const ecs::ChunkCoord, const worldgen::TerrainChunk>(
      [&](kecs::entity e, const ecs::ChunkCoord& c, const worldgen::TerrainChunk&) {
        ++loaded;
        if (c == ecs::ChunkCoord{0, 0}) spawn_chunk = e;
      });
  EXPECT_EQ(loaded, 13);  // the disc of radius 2 around chunk (0, 0)
  const terrain::ChunkCollider* collider = spawn_chunk.get<terrain::ChunkCollider>();
  ASSERT_NE(collider, nullptr);
  EXPECT_NE(collider->body, physics::kNoBody);
}

}  // namespace
}  // namespace kemlin::app
