#include "game/app/api/loop.h"

#include "engine/ecs/api/traits.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::loop {

bool Tool::Start(std::string&) { return true; }
void Tool::Started(const StartTimes&) {}
void Tool::BeforeInput(std::uint64_t, std::uint64_t) {}
void Tool::AfterInput() {}
void Tool::BeforeTick(std::uint64_t, platform::InputFrame&) {}
void Tool::AfterTick(std::uint64_t, const platform::InputFrame&) {}
double Tool::Measure() { return -1.0; }
void Tool::Measured(std::uint64_t, double) {}
void Tool::AfterFrame(std::uint64_t, std::uint64_t) {}
bool Tool::AbortRequested() { return false; }
bool Tool::DrivesFrames() { return false; }
void Tool::AddMetrics(std::map<std::string, double>&) {}
void Tool::EndFrames() {}
std::int32_t Tool::Finish() { return 0; }

void AddTool(kecs::world& world, std::shared_ptr<Tool> tool, std::int32_t order) {
  if (!world.has<Tools>()) {
    ecs::RegisterTraits(world);
    kecs::entity component = world.component<Tools>(kecs::root);
    ecs::AddTrait<ecs::trait::Derived>(component);
    component.add(kecs::Singleton);
  }
  world.ensure<Tools>().entries.push_back({std::move(tool), order});
}

}  // namespace kemlin::app::loop
