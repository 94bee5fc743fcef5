// Fuzzes the command line: the input is split into arguments at line feeds and parsed,
// checked against every built-in product's options, and its feature switches read.

#include "game/app/internal/command_line.h"
#include "game/app/plugins/api/loader.h"
#include "game/app/plugins/api/product.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin;
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && args.size() < 64) {
    const std::size_t end = rest.find('\n');
    args.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  app::Options options;
  app::CrashRequest crash;
  std::string error;
  const bool parsed = app::ParseCommandLine(args, options, crash, error);
  if (!parsed && (error.empty() || error.find('\n') != std::string::npos)) std::abort();
  for (const plugin::Product& product : plugin::Products()) app::CheckArguments(args, product);
  plugin::FeatureSwitches switches;
  plugin::ParseFeatureSwitches(options.features, switches);
  for (const std::string& on : switches.on) {
    for (const std::string& off : switches.off) {
      if (on == off) std::abort();  // a name is in at most one list
    }
  }
  return 0;
}
