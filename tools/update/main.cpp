#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/update/launcher.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  kemlin::update::Process process{std::cout, std::cerr, kemlin::update::systemEnvironment(),
                                  kemlin::update::ownExecutablePath()};
  const int code = kemlin::update::runLauncher(arguments, process);
  // An update abandoned at the end of its budget may still run: end without static destructors.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}
