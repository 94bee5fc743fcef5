#include "game/app/tools/internal/look_goal_start.h"

#include <utility>

#include "engine/ecs/api/singleton.h"
#include "engine/log/api/log.h"

namespace kemlin::app::tools {

std::vector<std::string> LookGoalSpecs(const std::vector<std::string>& switches) {
  std::vector<std::string> specs;
  for (const std::string& text : switches) {
    if (text.starts_with(kLookGoalSwitch)) specs.push_back(text.substr(kLookGoalSwitch.size()));
  }
  return specs;
}

LookGoalStart::LookGoalStart(kecs::world world, std::string spec) : world_(world), spec_(std::move(spec)) {}

LookGoalStart::~LookGoalStart() = default;

bool LookGoalStart::Start(std::string&) {
  ecs::SingletonAt<LookGoalRequestView> slot(kLookGoalRequestPath);
  const LookGoalRequestView* current = slot.Find(world_);
  if (current == nullptr) {
    KEMLIN_LOG_WARNING("--look-goal: the look_goal plugin is off");
    return true;
  }
  // A whole value written back, so the module's OnSet observer sees the request.
  LookGoalRequestView request = *current;
  request.start = true;
  request.spec = spec_;
  slot.Put(world_, request);
  return true;
}

}  // namespace kemlin::app::tools
