#include "game/app/cave_demo/api/cave_demo.h"

#include <cstdint>
#include <optional>

#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/plugin/api/import.h"
#include "game/app/api/launch.h"
#include "game/app/cave_demo/internal/demo_cave_data_file.h"
#include "game/app/startup/api/client_config.h"
#include "game/caves/api/caves.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app {
namespace {

// The centre of the built-in configuration's spawn chunk.
void SpawnPoint(double& x, double& z) {
  const std::optional<startup::ClientConfig> client = startup::ReadClientConfig();
  const std::int32_t cx = client ? client->spawn_chunk_x : 0;
  const std::int32_t cz = client ? client->spawn_chunk_z : 0;
  x = 64.0 * cx + 32.0;
  z = 64.0 * cz + 32.0;
}

}  // namespace

CaveDemo::CaveDemo(kecs::world& world) {
  world.module<CaveDemo>();
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<caves::CaveSite>(world));
  ecs::AddTrait<ecs::trait::Local>(ecs::Register<caves::CavesSettings>(world));

  const Launch* launch = world.get<Launch>();
  if ((launch != nullptr && launch->land_at_once) || world.has<jobs::Lockstep>()) {
    world.set(caves::CavesSettings{true});
  }

  double x = 0, z = 0;
  SpawnPoint(x, z);
  // At the root, not inside this module's scope.
  const kecs::entity_t previous = world.set_scope(0);
  kecs::entity cave = world.lookup("DemoCave");
  if (cave.id() == 0) cave = world.entity("DemoCave");
  world.set_scope(previous);
  if (cave.has<caves::CaveSite>()) return;
  const config::DemoCave* data = DemoCaveRoot();
  cave.set(caves::CaveSite{x + data->offset_x_m(), z + data->offset_z_m(), kDemoCaveSeed, data->yaw_deg(), 0.0f, 0.0f});
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::app::CaveDemo",
                                               [](kecs::world& world) { world.import<CaveDemo>(); });

}  // namespace
}  // namespace kemlin::app
