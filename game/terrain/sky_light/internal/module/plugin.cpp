#include "engine/plugin/api/import.h"
#include "game/terrain/sky_light/api/sky_light.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::sky_light {
namespace {

const plugin::ImportRegistration kRegistration("kemlin::terrain::sky_light::SkyLight",
                                               [](kecs::world& world) { world.import<SkyLight>(); });

}  // namespace
}  // namespace kemlin::terrain::sky_light
