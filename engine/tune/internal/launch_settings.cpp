#include "engine/tune/api/launch_settings.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/text/api/number_text.h"
#include "engine/tune/internal/number_text.h"

namespace kemlin::settings {
namespace {

// Built on first use, so settings created during static initialisation find it; it is
// destroyed after the last of them.
std::vector<Setting*>& List() {
  static std::vector<Setting*> list;
  return list;
}

}  // namespace

Setting::Setting(std::string key_in, std::string env_in, std::string description_in, Kind kind_in,
                 Range range_in, std::int64_t default_in)
    : key(std::move(key_in)),
      env(std::move(env_in)),
      description(std::move(description_in)),
      kind(kind_in),
      range(range_in),
      default_value(default_in),
      value(default_in) {
  List().push_back(this);
}

Setting::~Setting() {
  std::vector<Setting*>& list = List();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<Setting*>& All() { return List(); }

Setting* Find(std::string_view key) {
  for (Setting* setting : List()) {
    if (setting->key == key) return setting;
  }
  return nullptr;
}

std::string ParseSettingValue(Setting& setting, std::string_view text) {
  if (setting.kind == Kind::Flag) {
    const std::optional<bool> flag = text::ReadBoolText(text);
    if (!flag) return "expected true or false";
    setting.value = *flag ? 1 : 0;
    return {};
  }
  const std::optional<double> parsed = text::ReadFiniteDouble(text);
  if (!parsed) return "expected a number, got " + std::string(text);
  const Setting::Range& range = setting.range;
  double number = range.max > range.min ? std::clamp(*parsed, range.min, range.max) : *parsed;
  // Ties to even under the default rounding mode; beyond the 64-bit range it saturates.
  number = tune::IntegerInRange(std::nearbyint(number), range.min, range.max);
  if (number >= 9223372036854775807.0) setting.value = INT64_MAX;
  else if (number <= -9223372036854775808.0) setting.value = INT64_MIN;
  else setting.value = static_cast<std::int64_t>(number);
  return {};
}

}  // namespace kemlin::settings
