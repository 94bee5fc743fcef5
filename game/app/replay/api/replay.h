#pragma once

// A replay scenario: the world a run starts from, its input tick by tick, tunable and
// data changes at ticks, state-hash checkpoints and the checks to make. Read from and
// written to the replay file's JSON text; reading and writing files is the callers' part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expect/api/expect.h"
#include "game/app/replay/api/input_span.h"
#include "libs/kecs/api/result.h"

namespace kemlin::app {

struct ReplayCamera {
  double x = 0, y = 0, z = 0;  // metres
  double yaw = 0, pitch = 0;   // degrees
  friend bool operator==(const ReplayCamera&, const ReplayCamera&) = default;
};

struct ReplaySegment {
  std::string name;
  std::uint64_t tick = 0;
  friend bool operator==(const ReplaySegment&, const ReplaySegment&) = default;
};

struct ExploreSpec {
  std::uint64_t seed = 0;
  std::uint64_t ticks = 1;
  friend bool operator==(const ExploreSpec&, const ExploreSpec&) = default;
};

struct TuneEvent {
  std::uint64_t tick = 0;
  std::string path;
  std::string value;
  friend bool operator==(const TuneEvent&, const TuneEvent&) = default;
};

struct DataEvent {
  std::uint64_t tick = 0;
  std::string path;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const DataEvent&, const DataEvent&) = default;
};

struct SoakLimit {
  std::string gauge;  // "entities", "tables", "heap_mb" or "rss_mb"
  double max_per_minute = 0;
  friend bool operator==(const SoakLimit&, const SoakLimit&) = default;
};

struct SoakSpec {
  std::uint64_t from = 1;
  std::uint64_t every = 256;
  std::vector<SoakLimit> limits;
  friend bool operator==(const SoakSpec&, const SoakSpec&) = default;
};

struct StuckSpec {
  std::string query = "kemlin.player.LocalPlayer";
  std::uint64_t every = 640;
  double min_m = 1.0;
  friend bool operator==(const StuckSpec&, const StuckSpec&) = default;
};

struct ComponentHash {
  std::string name;
  std::uint64_t hash = 0;
  friend bool operator==(const ComponentHash&, const ComponentHash&) = default;
};

struct Checkpoint {
  std::uint64_t tick = 0;
  std::uint64_t hash = 0;
  std::vector<ComponentHash> components;
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

struct Replay {
  std::string name;
  std::optional<std::uint64_t> seed;
  std::string quality;
  std::string features;
  std::optional<ReplayCamera> camera;
  std::string set_json;  // the "set" object as compact JSON, members in name order
  std::vector<std::uint8_t> snapshot;
  std::vector<ReplaySegment> segments;
  std::optional<ExploreSpec> explore;
  std::vector<InputSpan> input;
  std::vector<TuneEvent> tune;
  std::vector<DataEvent> data;
  std::vector<expect::Expectation> expectations;
  std::optional<SoakSpec> soak;
  std::optional<StuckSpec> stuck;
  std::uint32_t checkpoint_ticks = 64;
  std::vector<Checkpoint> checkpoints;

  friend bool operator==(const Replay&, const Replay&) = default;
};

// The whole record, or one message (without the file's name) and no record. Never throws
// for any text.
kecs::result<Replay> ParseReplay(std::string_view text);

// The file text: pretty JSON, members in name order, ending in a newline.
std::string FormatReplay(const Replay& replay);

// Two lowercase digits per byte.
std::string EncodeHex(const std::vector<std::uint8_t>& bytes);
// False for an odd length or a character other than 0-9 and a-f (`bytes` is then unusable).
bool DecodeHex(std::string_view text, std::vector<std::uint8_t>& bytes);

// The sum of the spans' ticks.
std::uint64_t TotalTicks(const std::vector<InputSpan>& spans);

}  // namespace kemlin::app
