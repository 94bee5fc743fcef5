#include "game/app/spawn/internal/spawn_plan.h"

#include <cmath>
#include <limits>

namespace kemlin::app::spawn {
namespace {

std::optional<std::int32_t> ChunkIndex(double metres) {
  const double index = std::floor(metres * 100.0 / 6400.0);
  // The conversion of a value outside the 32-bit range would be undefined.
  if (!(index >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        index <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(index);
}

}  // namespace

std::optional<ecs::ChunkCoord> ChunkOfPoint(double x, double z) {
  const std::optional<std::int32_t> cx = ChunkIndex(x);
  const std::optional<std::int32_t> cz = ChunkIndex(z);
  if (!cx || !cz) return std::nullopt;
  return ecs::ChunkCoord{*cx, *cz};
}

SpawnPlan PlanSpawn(const Launch* launch, const std::optional<startup::ClientConfig>& client) {
  SpawnPlan plan;
  plan.seed = launch != nullptr ? launch->seed : client ? client->seed : 0;
  if (client) {
    plan.chunk = ecs::ChunkCoord{client->spawn_chunk_x, client->spawn_chunk_z};
    plan.height_cm = client->spawn_height_cm;
  }
  if (launch != nullptr && launch->resume) {
    const ResumePoint& point = *launch->resume;
    if (const std::optional<ecs::ChunkCoord> chunk = ChunkOfPoint(point.x, point.z);
        chunk && std::isfinite(point.y)) {
      plan.chunk = *chunk;
      plan.resume = point;
    } else {
      plan.resume_outside = true;
    }
  }
  return plan;
}

}  // namespace kemlin::app::spawn
