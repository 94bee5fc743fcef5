#include "engine/platform/api/keep_alive.h"

#include "libs/kecs/api/kecs.h"

#include <utility>
#include <vector>

namespace kemlin::platform {
namespace {

struct KeptObjects {
  std::vector<std::shared_ptr<const void>> objects;
};

void ReleaseKeptObjects(void* context) {
  auto* kept = static_cast<KeptObjects*>(context);
  while (!kept->objects.empty()) {
    // Taken out of the list before it dies, so the list is whole while its destructor runs.
    std::shared_ptr<const void> last = std::move(kept->objects.back());
    kept->objects.pop_back();
    last.reset();
  }
  delete kept;
}

}  // namespace

void KeepWithWorld(const kecs::world& world, std::shared_ptr<const void> object) {
  auto* kept = static_cast<KeptObjects*>(world.get_binding_ctx());
  if (kept == nullptr) {
    kept = new KeptObjects;
    world.set_binding_ctx(kept, ReleaseKeptObjects);
  }
  kept->objects.push_back(std::move(object));
}

}  // namespace kemlin::platform
