#pragma once

// The tune registry: every change of a tunable (command line, saved files, the tune panel,
// replays, live configuration) goes through it. It checks and queues values, writes them
// into their components once per frame, remembers where each path's value came from, lists
// every tunable and saves changed values.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::tune {

// Where a value came from; a larger number outranks a smaller one.
enum class ValueSource : std::uint8_t { Default = 0, Live = 1, CommandLine = 2, Panel = 3 };

// "default", "live", "command line", "panel", or "?" for any other number.
const char* SourceName(std::uint8_t source);
inline const char* SourceName(ValueSource source) { return SourceName(static_cast<std::uint8_t>(source)); }

// One change the last flush applied, for the run recorder.
struct AppliedChange {
  std::string path;
  std::string value;        // the normalised text written
  bool recordable = false;  // the component is not Local
};

// One row of the tunable listing: a component member or a launch setting.
struct TunableInfo {
  std::string path;
  std::string type;   // "bool", "i32", "f32"...; "i64" or "bool" for a launch setting
  std::string value;  // empty when the component has no value in the world
  std::string default_value;
  std::string doc;
  double min = 0;
  double max = 0;
  double step = 0;
  std::uint8_t source = 0;  // a ValueSource number
  bool sim = false;         // the component is not Local
  bool launch = false;      // a launch setting, not a component member
  std::string env;          // a launch setting's environment variable
};

// Every operation that can fail returns the complete message for the user, empty on
// success. Not thread-safe: main thread only.
class Registry {
 public:
  virtual ~Registry() = default;
  // Checks the value against the member's type and range and queues it; nothing is
  // written before the next Flush. Refused when the path's last applied source outranks
  // `source`.
  virtual std::string Set(std::string_view path, std::string_view value, ValueSource source) = 0;
  // Queues the value the path had before its first change, as Default; queues nothing
  // for a path never changed.
  virtual std::string Reset(std::string_view path) = 0;
  // Every tunable member and launch setting, sorted by path in byte order.
  virtual std::vector<TunableInfo> ListTunables() = 0;
  // Writes every queued value, each touched component once.
  virtual void Flush() = 0;
  // Saves the values the panel changed: data-file members through their files, the
  // others into `file` (a JSON object of path: value text); "nowhere to save" for an
  // empty `file`.
  virtual std::string Save(const std::string& file) = 0;
  // Sets one key of a saved-values file, keeping the rest of it.
  virtual std::string SaveValue(const std::string& file, std::string_view key, std::string_view value) = 0;
  // The changes of the last flush; the registry's list is left empty.
  virtual std::vector<AppliedChange> TakeApplied() = 0;
};

// World singleton through which every user reaches the registry (not owning). Users do
// nothing when it or its pointer is missing.
struct Service {
  Registry* registry = nullptr;
};

}  // namespace kemlin::tune
