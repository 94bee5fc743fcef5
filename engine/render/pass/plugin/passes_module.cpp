#include "engine/plugin/api/import.h"
#include "engine/render/pass/api/passes.h"

namespace kemlin::render::pass {
namespace {

const plugin::ImportRegistration kRegistration("kemlin::render::pass::Passes",
                                               [](kecs::world& world) { world.import<Passes>(); });

}  // namespace
}  // namespace kemlin::render::pass
