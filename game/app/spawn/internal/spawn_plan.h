#pragma once

// What the spawn module decides before it touches the world: the seed, the spawn chunk,
// the height above the ground and the resume point it starts from.

#include <cstdint>
#include <optional>

#include "engine/ecs/api/world_types.h"
#include "game/app/api/launch.h"
#include "game/app/startup/api/client_config.h"

namespace kemlin::app::spawn {

struct SpawnPlan {
  std::uint64_t seed = 0;
  ecs::ChunkCoord chunk;
  std::int32_t height_cm = 50;        // above the centre sample, without a resume point
  std::optional<ResumePoint> resume;  // the player starts exactly there
  bool resume_outside = false;        // a resume point was given but lies beyond the chunk grid
};

// The chunk holding (x, z) metres: floor(x / 64), floor(z / 64); none when either is not
// finite or the chunk does not fit 32 bits.
std::optional<ecs::ChunkCoord> ChunkOfPoint(double x, double z);

// The launch record's seed whenever there is a launch record, else the client
// configuration's (0 without one); the resume point's chunk, else the configuration's
// spawn chunk ((0, 0) without one).
SpawnPlan PlanSpawn(const Launch* launch, const std::optional<startup::ClientConfig>& client);

}  // namespace kemlin::app::spawn
