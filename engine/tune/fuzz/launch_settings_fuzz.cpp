// Fuzzes launch setting values (from environment variables and launch values): a flag
// holds 0 or 1 after any text it accepts, a number stays in its range.

#include "engine/tune/api/launch_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using kemlin::settings::Kind;
using kemlin::settings::Setting;

Setting flag("fuzz.flag", "", "a switch", Kind::Flag, {}, 0);
Setting ranged("fuzz.ranged", "", "a number in a range", Kind::Number, {-40, 1000, 1}, 7);
Setting open("fuzz.open", "", "a number without a range", Kind::Number, {}, 0);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ParseSettingValue(flag, text).empty() && flag.value != 0 && flag.value != 1) std::abort();
  if (ParseSettingValue(ranged, text).empty() && (ranged.value < -40 || ranged.value > 1000)) std::abort();
  ParseSettingValue(open, text);
  kemlin::settings::Find(text);
  return 0;
}
