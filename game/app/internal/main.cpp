// The game program's entry: the command line is answered (usage, or a refused line with
// exit code 2) before anything starts, so neither leaves a log file behind.

#include "game/app/internal/command_line.h"
#include "game/app/internal/options.h"
#include "game/app/plugins/api/product.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxMessageBytes = 1024;

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  kemlin::app::Options options;
  std::vector<std::string> args;
  if (argc > 0 && argv[0] != nullptr) options.program = argv[0];
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  kemlin::app::CrashRequest crash;
  std::string error;
  if (!kemlin::app::ParseCommandLine(args, options, crash, error)) {
    Write(stderr, error.substr(0, kMaxMessageBytes) + "\n");
    return 2;
  }
  if (options.help) {
    const kemlin::plugin::Product* product = kemlin::plugin::FindProduct(options.manifest);
    if (product == nullptr) product = kemlin::plugin::FindProduct("client");
    Write(stdout, kemlin::app::Usage(*product));
    return 0;
  }
  // Crash reporting, the process log and the host join here once they exist.
  Write(stderr, "kemlin: the game host is not built yet; nothing to run\n");
  return 1;
}
