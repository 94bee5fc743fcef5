#pragma once

// The resolved launch request and the records start-up hands to other modules. Launch is
// set once by the start-up module and read-only afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/quality/api/tier.h"
#include "engine/render/api/settings.h"
#include "game/app/api/options.h"

namespace kemlin::app {

// A replay scenario; parsed by the developer tools, which this build does not have yet.
struct Replay;

// The point a restarted game resumes from (the resume file "kemlin-resume.json").
struct ResumePoint {
  std::uint64_t seed = 0;
  double x = 0.0;  // metres
  double y = 0.0;
  double z = 0.0;
  float yaw = 0.0f;
  float pitch = 0.0f;
  float vx = 0.0f;  // metres per second
  float vy = 0.0f;
  float vz = 0.0f;
};

// The launch switches the tunables apply: saved values first, then the --set values.
struct LaunchSwitches {
  std::vector<std::string> switches;
  std::uint64_t saved = 0;
  bool tunables = false;
  std::string player_file;  // empty when headless, replaying or running a tool
};

struct Launch {
  std::uint64_t seed = 0;
  std::optional<Camera> camera;
  std::optional<float> time_of_day;
  bool test_lights = false;
  bool test_shadow_lights = false;
  bool test_decals = false;
  bool test_characters = false;
  bool land_at_once = false;  // land background results within the tick (the caves read it)
  bool capturing = false;
  std::string capture;
  std::shared_ptr<const Replay> replay;
  std::shared_ptr<const std::vector<std::uint8_t>> snapshot;
  std::string record;
  bool live_streaming = false;
  std::string bench;
  std::uint64_t flicker_from = 0;
  std::uint64_t flicker_count = 0;
  std::string frames_dir;
  std::uint64_t frames_every = 2;
  std::string archetypes;
  std::string gpu;
  std::uint32_t offscreen_width = 0;
  std::uint32_t offscreen_height = 0;
  std::int32_t threads = 0;
  std::string quality;
  std::string features;
  std::optional<ResumePoint> resume;
  std::vector<std::string> args;
  std::string program;
  LaunchSwitches switches;
};

}  // namespace kemlin::app
