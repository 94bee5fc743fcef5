#include "engine/tick_graph/plugin/tick_graph_module.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/plugin/api/import.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::tick_graph {

TickGraphModule::TickGraphModule(kecs::world& world) {
  world.module<TickGraphModule>();
  world.component<jobs::TickRunner>(kecs::root).add_trait(kecs::Singleton);
  const char* value = std::getenv("KEMLIN_TICK_GRAPH");
  if (value == nullptr) value = "";
  const jobs::TickGraphChoice choice = jobs::ParseTickGraphChoice(value);
  if (!choice.valid) {
    std::fprintf(stderr, "KEMLIN_TICK_GRAPH=%s: want shuffle:<seed>\n", value);
    std::fflush(stderr);
    std::abort();
  }
  if (choice.off) {
    world.set(jobs::TickRunner{});
    return;
  }
  world.set(jobs::TickRunner{std::make_shared<jobs::TickGraph>(world, choice.settings)});
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::tick_graph::TickGraphModule",
                                               [](kecs::world& world) { world.import<TickGraphModule>(); });

}  // namespace
}  // namespace kemlin::tick_graph
