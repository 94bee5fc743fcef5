#pragma once
// Every change to the install root announces itself here first. Tests install a hook that
// may end the process at a chosen step, to show that a kill anywhere leaves the root sound.

namespace kemlin::update {

using StepHook = void (*)(const char* step);

// Installed by test programs only; none in the launcher.
void setStepHook(StepHook hook);

void step(const char* what);

}  // namespace kemlin::update
