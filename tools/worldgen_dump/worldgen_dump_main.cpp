#include <cstdio>
#include <string>
#include <vector>

#include "tools/worldgen_dump/worldgen_dump.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = kemlin::tools::ParseWorldgenDumpArgs(args, error);
  if (!options || !(options->ground_layers ? kemlin::tools::WriteGroundLayers(options->out, error)
                                           : kemlin::tools::WriteWorldgenDump(*options, error))) {
    std::fprintf(stderr, "worldgen_dump: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
