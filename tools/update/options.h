#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kemlin::update {

// Everything a command needs; commands take it by value.
struct Opts {
  std::string root;
  std::string depot;
  std::string channel;
  std::string data;
  std::string version;
  std::int64_t waitPid = 0;
  std::vector<std::string> args;
};

enum class ParseOutcome { ok, help, bad };

// Parses the arguments after the command name: flags (one or two dashes, value
// after "=" or as the next argument) mixed with positionals, which go to `args`.
// On help or a bad flag the message and the usage go to `err`.
ParseOutcome parseFlags(const std::string& command, const std::vector<std::string>& arguments,
                        Opts& opts, std::ostream& err);

}  // namespace kemlin::update
