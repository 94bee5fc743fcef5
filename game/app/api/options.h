#pragma once

// The launch options: every setting of one run, filled from the command line once by
// main and read-only afterwards (the host keeps a copy as a world singleton).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kemlin::app {

// The simulation's fixed rate: every tick advances the world by kTickSeconds.
inline constexpr double kTicksPerSecond = 64.0;
inline constexpr double kTickSeconds = 1.0 / kTicksPerSecond;

struct Camera {
  double x = 0.0;  // metres
  double y = 0.0;
  double z = 0.0;
  float yaw = 0.0f;  // degrees
  float pitch = 0.0f;

  bool operator==(const Camera&) const = default;
};

struct Options {
  std::string manifest;  // empty: the default product
  bool help = false;
  std::optional<std::uint64_t> seed;
  bool headless = false;
  std::uint64_t ticks = 0;  // 0: no limit
  double tick_seconds = kTickSeconds;
  std::string quality;   // empty: automatic pick
  std::string features;  // every --feature value in argument order, joined by ","
  std::string gpu = "auto";
  std::int32_t threads = 0;  // 0: one per core
  std::string io = "auto";
  bool window_hidden = false;
  bool gpu_validation = false;
  std::string program;
  std::vector<std::string> args;  // every argument after the program but --resume=
  std::string resume;
  std::uint32_t offscreen_width = 0;
  std::uint32_t offscreen_height = 0;
  bool mesh_shaders = true;
  std::optional<Camera> camera;
  std::optional<float> time_of_day;  // hours
  bool test_lights = false;
  bool test_shadow_lights = false;
  bool test_decals = false;
  bool test_characters = false;
  std::string capture;
  std::string bench;
  std::uint64_t flicker_from = 0;
  std::uint64_t flicker_count = 0;  // 0: off
  std::string frames_dir;
  std::uint64_t frames_every = 2;
  std::string archetypes;
  std::string replay;
  std::string snapshot;
  std::optional<std::uint64_t> explore_seed;
  std::string record;
  bool lockstep = false;
  bool live_streaming = false;
  std::optional<bool> pipelined;  // unset: launch resolution decides
  std::vector<std::string> sets;
  bool tunables = false;

  bool operator==(const Options&) const = default;
};

// What --crash= asks of main: a test crash some seconds into the run.
struct CrashRequest {
  std::int32_t mode = 0;  // 0 segfault, 1 abort, 2 fastfail, 3 heap-overflow
  bool requested = false;

  bool operator==(const CrashRequest&) const = default;
};

}  // namespace kemlin::app
