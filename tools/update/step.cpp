#include "tools/update/step.h"

#include <atomic>

namespace kemlin::update {

namespace {
std::atomic<StepHook> hook{nullptr};
}  // namespace

void setStepHook(StepHook newHook) { hook = newHook; }

void step(const char* what) {
  if (const StepHook current = hook.load()) current(what);
}

}  // namespace kemlin::update
