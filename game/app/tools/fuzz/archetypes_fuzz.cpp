// Fuzzes the archetypes list reader: any text makes some tables in a small world, and the
// list that world then renders makes the same tables, none lacking, in a fresh world.

#include "game/app/tools/internal/archetype_watch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

struct Position {
  double x, y, z;
};
struct Velocity {
  float x, y, z;
};
struct Frozen {};
struct Likes {};

void Populate(kecs::world& world) {
  world.component<Position>("::game::Position");
  world.component<Velocity>("::game::Velocity");
  world.component<Frozen>("::game::Frozen");
  world.component<Likes>("::game::Likes");
  world.entity("::game::Bob");
  world.entity("::game::Bob::Pet");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kecs::world world;
  Populate(world);
  kemlin::app::tools::MakeArchetypes(world, text);
  const std::string rendered = kemlin::app::tools::RenderArchetypes(world);
  kecs::world fresh;
  Populate(fresh);
  const kemlin::app::tools::ArchetypeTally tally = kemlin::app::tools::MakeArchetypes(fresh, rendered);
  if (tally.lacking != 0 || kemlin::app::tools::RenderArchetypes(fresh) != rendered) std::abort();
  return 0;
}
