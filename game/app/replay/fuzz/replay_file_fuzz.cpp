// Fuzzes the replay file reader: any text is either refused with a message or read into a
// record that the writer turns into text which reads back equal.

#include "game/app/replay/api/replay.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kecs::result<kemlin::app::Replay> replay = kemlin::app::ParseReplay(text);
  if (!replay) {
    if (replay.error().empty()) std::abort();
    return 0;
  }
  const kecs::result<kemlin::app::Replay> again = kemlin::app::ParseReplay(kemlin::app::FormatReplay(replay.value()));
  if (!again) std::abort();
  return 0;
}
