// The launcher for the kill test: KEMLIN_TEST_KILL_AT=N ends it with SIGKILL at its Nth change
// to the install root; KEMLIN_TEST_ROOT names the folder it runs from.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/update/launcher.h"
#include "tools/update/step.h"

namespace {
long killAt = 0;
long steps = 0;
}  // namespace

int main(int argc, char** argv) {
  if (const char* at = std::getenv("KEMLIN_TEST_KILL_AT")) killAt = std::atol(at);
  kemlin::update::setStepHook([](const char*) {
    if (++steps == killAt) std::raise(SIGKILL);
  });
  const char* root = std::getenv("KEMLIN_TEST_ROOT");
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  kemlin::update::Process process{std::cout, std::cerr, kemlin::update::systemEnvironment(),
                                  std::string(root != nullptr ? root : ".") + "/Kemlin.exe"};
  const int code = kemlin::update::runLauncher(arguments, process);
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}
