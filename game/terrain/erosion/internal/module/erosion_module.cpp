#include "engine/plugin/api/import.h"
#include "game/terrain/erosion/api/erosion.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::erosion {
namespace {

const plugin::ImportRegistration kRegistration("kemlin::terrain::erosion::Erosion",
                                               [](kecs::world& world) { world.import<Erosion>(); });

}  // namespace
}  // namespace kemlin::terrain::erosion
