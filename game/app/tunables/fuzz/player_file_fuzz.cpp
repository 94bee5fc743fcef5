// Fuzzes a saved tunables file as a run reads it at start: its string members become
// "path=value" entries, and those naming a launch setting are applied at once.

#include "libs/testkit/api/testkit.h"
#include "engine/log/api/log.h"
#include "engine/tune/api/launch_settings.h"
#include "game/app/tunables/api/startup.h"
#include "game/app/tunables/internal/player_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kemlin::settings::Kind;
using kemlin::settings::Setting;

Setting flag("fuzz.flag", "", "a switch", Kind::Flag, {}, 0);
Setting number("fuzz.number", "", "a number in a range", Kind::Number, {0, 100, 1}, 5);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (kemlin::log::Init(kemlin::log::Options{nullptr, false}), true);
  (void)quiet;
  static const kemlin::testkit::TempFolder folder("kemlin-player-fuzz-");
  const std::string file =
      folder.Write("player.json", std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> entries = kemlin::app::LoadSaved(file);
  for (const std::string& entry : entries) {
    if (entry.find('=') == std::string::npos) std::abort();
  }
  kemlin::app::tunables::ApplyLaunchSettings(entries);
  if (flag.value != 0 && flag.value != 1) std::abort();
  if (number.value < 0 || number.value > 100) std::abort();
  return 0;
}
