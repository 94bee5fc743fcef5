#pragma once
// Process entry: chooses the launcher or the command mode, parses flags,
// dispatches the command and turns its error into the last event line.
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace kemlin::update {

// What the process gets from outside; tests pass their own.
struct Process {
  std::ostream& out;
  std::ostream& err;
  std::function<std::optional<std::string>(const std::string&)> getenv;
  std::string executablePath;  // empty when it cannot be had
};

// The process's environment and executable.
std::function<std::optional<std::string>(const std::string&)> systemEnvironment();
std::string ownExecutablePath();

// Runs with the arguments after the program name; returns the exit code.
int runLauncher(const std::vector<std::string>& arguments, Process& process);

}  // namespace kemlin::update
