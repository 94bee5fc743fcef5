#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/log/api/log.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "game/app/api/launch.h"
#include "game/app/spawn/api/spawn.h"
#include "game/app/spawn/internal/spawn_plan.h"
#include "game/app/startup/api/client_config.h"
#include "game/combat/api/combat.h"
#include "game/player/api/player.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::app {
namespace {

// Modules the spawn builds on, imported through their registrations so that a program
// without one of them (a test) still spawns.
void ImportIfLinked(kecs::world& world, const char* module) {
  if (const plugin::ImportFunction import = plugin::FindImport(module)) import(world);
}

// Everything the spawn writes, registered at the root before the first write (a plain
// write inside this constructor would register the type inside the module).
void RegisterWritten(kecs::world& world) {
  world.import<ecs::Identity>();
  ecs::RegisterWorldSeed(world);
  ecs::Register<ecs::Position>(world);
  ecs::Register<ecs::Rotation>(world);
  ecs::Register<ecs::Velocity>(world);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<ecs::ChunkCoord>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<worldgen::TerrainChunk>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<worldgen::TerrainChunks>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<physics::Service>(world)));
  player::RegisterPlayerComponents(world);
  combat::RegisterComponents(world);
}

}  // namespace

Spawn::Spawn(kecs::world& world) {
  ImportIfLinked(world, "kemlin::ecs::Core");
  ImportIfLinked(world, "kemlin::player::Systems");
  world.import<ecs::Phases>();
  world.module<Spawn>();
  RegisterWritten(world);
  const std::optional<startup::ClientConfig> client = startup::ReadClientConfig();

  const auto definition = worldgen::BuiltinWorldgenDefinition();
  std::optional<worldgen::TerrainGenerator> generator = worldgen::MakeTerrainGenerator(
      reinterpret_cast<const std::uint8_t*>(definition.data()), definition.size(), 0);
  if (!generator) std::abort();  // the built-in worldgen data is broken

  const Launch* launch = world.get<Launch>();
  const spawn::SpawnPlan plan = spawn::PlanSpawn(launch, client);
  const ecs::WorldSeed seed{plan.seed, static_cast<std::uint32_t>(generator->GeneratorVersion())};
  world.set(seed);
  if (plan.resume_outside) {
    const ResumePoint& point = *launch->resume;
    KEMLIN_LOG_WARNING("resume point ({}, {}, {}) lies outside the world; starting at the spawn point", point.x,
                       point.y, point.z);
  }

  const ecs::ChunkCoord chunk = plan.chunk;
  auto cooked = std::make_unique<worldgen::TerrainChunkData>();
  if (!worldgen::CookTerrainChunk(*generator, seed, ecs::ChunkKey(chunk), *cooked)) {
    KEMLIN_LOG_ERROR("terrain generator rejected world seed {}", seed.seed);
    log::FlushLog();
    std::abort();
  }
  constexpr std::int32_t kCentre = 32 * worldgen::kChunkSamples + 32;
  const std::int32_t ground_cm = cooked->heights[kCentre];
  ecs::Position at;
  if (plan.resume) {
    at = ecs::Position{plan.resume->x, plan.resume->y, plan.resume->z};
  } else {
    at.x = (6400.0 * chunk.x + 3200.0) / 100.0;
    at.y = static_cast<double>(std::int64_t{ground_cm} + plan.height_cm) / 100.0;
    at.z = (6400.0 * chunk.z + 3200.0) / 100.0;
  }
  KEMLIN_LOG_INFO("world seed={} generator={} spawn chunk=({}, {}) ground={:.2f} m spawn=({:.2f}, {:.2f}, {:.2f})",
                  seed.seed, seed.generator_version, chunk.x, chunk.z, ground_cm / 100.0, at.x, at.y, at.z);

  // Everything from here on is made at the root of the world, not inside this module.
  const kecs::entity_t scope = world.set_scope(0);

  kecs::entity chunk_entity = world.entity();
  chunk_entity.set(chunk);
  if (!world.has<worldgen::TerrainChunks>()) world.set(worldgen::TerrainChunks{});
  chunk_entity.set(world.get_mut<worldgen::TerrainChunks>()->Store({}, *cooked));

  const physics::Service* service = world.get<physics::Service>();
  physics::World* physics = service != nullptr ? service->world : nullptr;
  const player::LookAngles look = plan.resume ? player::LookAngles{plan.resume->yaw, plan.resume->pitch}
                                              : player::LookAngles{};
  kecs::entity body = player::SpawnPlayerBody(world, physics, at, look, player::BuiltInMovement());
  body.set_name("LocalPlayer");
  body.add<player::LocalPlayer>();
  if (plan.resume) {
    KEMLIN_LOG_INFO("resumed at ({:.2f}, {:.2f}, {:.2f})", at.x, at.y, at.z);
    player::CharacterMotion motion = *body.get<player::CharacterMotion>();
    motion.velocity = ecs::Velocity{plan.resume->vx, plan.resume->vy, plan.resume->vz};
    body.set(motion);
  }

  SetUpCombatBody(body, player::PlayerPhysicsBody(physics, *body.get<player::CharacterBody>()),
                  combat::BuiltInWeapons().player_health);
  body.set(ecs::StableId{kPlayerStableIdHi, kLocalPlayerStableIdLo});

  world.set_scope(scope);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::app::Spawn",
                                               [](kecs::world& world) { world.import<Spawn>(); });

}  // namespace
}  // namespace kemlin::app
