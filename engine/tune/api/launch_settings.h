#pragma once

// Launch settings: process-wide switches (update, telemetry...) that must hold their value
// before the modules that read them start. Each is a static object; it joins the process
// list when it is created and leaves it when it is destroyed, so the list keeps creation
// order and does not change while the game runs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tune/api/range.h"

namespace kemlin::settings {

enum class Kind : std::uint8_t { Flag = 0, Number = 1 };

// Where a setting's value came from.
enum class Source : std::uint8_t { Default = 0, Launch = 2 };  // Launch: its variable or a launch value

class Setting {
 public:
  using Range = tune::Range;

  Setting(std::string key, std::string env, std::string description, Kind kind, Range range,
          std::int64_t default_value);
  ~Setting();
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

  std::string key;          // "update.enabled"
  std::string env;          // environment variable, empty for none
  std::string description;
  Kind kind = Kind::Flag;
  Range range;
  std::int64_t default_value = 0;
  std::int64_t value = 0;   // flags hold 0 or 1
  Source source = Source::Default;
};

// Every live setting, in creation order.
const std::vector<Setting*>& All();
// The setting whose key has exactly these bytes, or null.
Setting* Find(std::string_view key);

// Parses `text` for the setting and stores it; the caller sets the source. A flag takes
// "1"/"true" or "0"/"false"; a number is clamped to the range when max > min and rounded
// to the nearest integer, ties to even. Empty on success, else the reason.
std::string ParseSettingValue(Setting& setting, std::string_view text);

}  // namespace kemlin::settings
