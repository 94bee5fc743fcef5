#include "game/app/startup/internal/resolve.h"

#include "engine/io/api/io.h"
#include "engine/log/api/log.h"
#include "engine/platform/api/window.h"
#include "engine/text/api/text_file.h"
#include "game/app/api/loop.h"
#include "game/app/plugins/api/loader.h"
#include "game/app/replay/api/replay.h"
#include "game/app/startup/internal/client_embedded.h"
#include "game/app/startup/internal/client_generated.h"
#include "game/app/tunables/api/startup.h"
#include "libs/kecs/api/kecs.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

namespace kemlin::app::startup {
namespace {

// Whether the run has a person playing in a shown window.
bool Interactive(const Options& options) {
  if (options.headless) return false;
  if (options.window_hidden || !options.replay.empty()) return false;
  return options.record.empty();
}

}  // namespace

std::optional<ResumePoint> ReadResumePoint(std::string_view text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || json.size() != 9) return std::nullopt;
  ResumePoint point;
  const auto* seed = json.find("seed") != json.end() ? &json["seed"] : nullptr;
  if (seed == nullptr || !seed->is_number_unsigned()) return std::nullopt;
  point.seed = seed->get<std::uint64_t>();
  auto number = [&json](const char* name, auto& out) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_number()) return false;
    const double value = it->template get<double>();
    using Field = std::remove_reference_t<decltype(out)>;
    // Narrowing a double beyond a float's range is undefined, so such a file is no point.
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<Field>::max())) return false;
    out = static_cast<Field>(value);
    return true;
  };
  if (!number("x", point.x) || !number("y", point.y) || !number("z", point.z) || !number("yaw", point.yaw) ||
      !number("pitch", point.pitch) || !number("vx", point.vx) || !number("vy", point.vy) || !number("vz", point.vz)) {
    return std::nullopt;
  }
  return point;
}

std::optional<ClientConfig> ReadClientConfig() {
  const std::span<const std::byte> bytes = embedded::client_default();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  flatbuffers::Verifier verifier(data, bytes.size());
  if (!config::VerifyClientBuffer(verifier)) return std::nullopt;
  const config::Client* client = config::GetClient(data);
  return ClientConfig{client->seed(), client->title() ? client->title()->str() : std::string(),
                      client->spawn_chunk_x(), client->spawn_chunk_z(), client->spawn_height_cm()};
}

std::string Resolve(kecs::world& world, Options options) {
  std::string error;
  if (!io::ConfigureIo(world, options.io, options.program, error)) return error;

  const std::optional<ClientConfig> client = ReadClientConfig();
  if (!client) return "embedded client.bin is not a valid Client config";

  kecs::result<LaunchSwitches> prepared =
      tunables::Prepare(tunables::RunFlagsOf(options), options.sets, options.tunables);
  if (!prepared) return prepared.error();
  LaunchSwitches switches = std::move(prepared.value());

  std::shared_ptr<const std::vector<std::uint8_t>> snapshot;
  std::shared_ptr<const Replay> replay;
  std::string replay_features;
  if (!options.replay.empty()) {
    const std::optional<std::string> text = text::ReadTextFile(options.replay, kMaxWholeFileBytes);
    if (!text) return "--replay=" + options.replay + ": cannot read the file";
    kecs::result<Replay> parsed = ParseReplay(*text);
    if (!parsed) return "--replay=" + options.replay + ": " + parsed.error();
    Replay& scenario = parsed.value();
    if (options.explore_seed) {
      if (!scenario.explore) return "--explore-seed: " + options.replay + " has no \"explore\"";
      scenario.explore->seed = *options.explore_seed;
      scenario.input = ExploreSpans(*options.explore_seed, scenario.explore->ticks);
    }
    if (!options.seed) options.seed = scenario.seed;
    if (options.quality.empty()) options.quality = scenario.quality;
    if (!scenario.features.empty()) {
      options.features = options.features.empty() ? scenario.features : scenario.features + "," + options.features;
      replay_features = options.features;
    }
    if (!options.camera && scenario.camera) {
      const ReplayCamera& c = *scenario.camera;
      // Narrowing an angle beyond a float's range would be undefined; --camera refuses it too.
      constexpr double kFloatMax = std::numeric_limits<float>::max();
      if (std::fabs(c.yaw) > kFloatMax || std::fabs(c.pitch) > kFloatMax) {
        return "--replay=" + options.replay + ": \"camera\" is not [x, y, z, yaw, pitch]";
      }
      options.camera = Camera{c.x, c.y, c.z, static_cast<float>(c.yaw), static_cast<float>(c.pitch)};
    }
    const std::uint64_t total = TotalTicks(scenario.input);
    if (options.ticks == 0) options.ticks = total;
    KEMLIN_LOG_INFO("replay {}: {} ticks, {} segments, {} checkpoints", options.replay, total,
                    scenario.segments.size(), scenario.checkpoints.size());
    if (options.snapshot.empty() && !scenario.snapshot.empty()) {
      snapshot = std::make_shared<const std::vector<std::uint8_t>>(scenario.snapshot);
    }
    replay = std::make_shared<const Replay>(std::move(scenario));
  }
  if (!options.snapshot.empty()) {
    std::optional<std::string> bytes = text::ReadTextFile(options.snapshot, kMaxWholeFileBytes);
    if (!bytes) return "--snapshot=" + options.snapshot + ": cannot read the file";
    snapshot = std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->end());
  }

  const bool interactive = Interactive(options);
  if (!options.headless || options.offscreen_width != 0) {
    const std::optional<render::GpuBackend> backend = render::ParseGpuBackend(options.gpu);
    if (!backend) return "unknown --gpu=" + options.gpu + " (auto, d3d12, vulkan, warp or null)";
    if (!options.headless) {
      platform::WindowSettings window;
      window.title = client->title;
      window.hidden = options.window_hidden;
      world.set(window);
    }
    render::Settings settings;
    settings.backend = *backend;
    if (options.headless) {
      settings.width = options.offscreen_width;
      settings.height = options.offscreen_height;
    }
    settings.context_window = !options.headless;
    settings.windowed = !options.headless;
    settings.gpu_validation = options.gpu_validation;
    settings.mesh_shaders = options.mesh_shaders;
    settings.bench = !options.bench.empty();
    settings.pipelined = options.pipelined.value_or(options.capture.empty());
    world.set(settings);
  }

  std::optional<ResumePoint> resume;
  if (!options.resume.empty()) {
    // An unreadable or oversized file reads as no point; the file itself is removed only
    // once the start has succeeded, and only when it held a valid point.
    resume = ReadResumePoint(text::ReadTextFile(options.resume, kMaxResumeFileBytes).value_or(std::string()));
    if (resume) {
      KEMLIN_LOG_INFO("resuming from {}", options.resume);
    } else {
      KEMLIN_LOG_WARNING("--resume={}: no valid snapshot; starting at the spawn point", options.resume);
    }
  }

  Launch launch;
  launch.seed = options.seed ? *options.seed : resume ? resume->seed : client->seed;
  launch.camera = options.camera;
  launch.time_of_day = options.time_of_day;
  launch.test_lights = options.test_lights;
  launch.test_shadow_lights = options.test_shadow_lights;
  launch.test_decals = options.test_decals;
  launch.test_characters = options.test_characters;
  launch.capturing = !options.capture.empty();
  launch.capture = options.capture;
  launch.snapshot = std::move(snapshot);
  launch.replay = std::move(replay);
  launch.record = options.record;
  launch.live_streaming = options.live_streaming;
  launch.bench = options.bench;
  launch.flicker_from = options.flicker_from;
  launch.flicker_count = options.flicker_count;
  launch.frames_dir = options.frames_dir;
  launch.frames_every = options.frames_every;
  launch.archetypes = options.archetypes;
  launch.gpu = options.gpu;
  launch.offscreen_width = options.offscreen_width;
  launch.offscreen_height = options.offscreen_height;
  launch.threads = options.threads;
  launch.quality = options.quality;
  launch.features = options.features;
  launch.resume = resume;
  launch.args = options.args;
  launch.program = options.program;
  launch.switches = std::move(switches);
  world.set(std::move(launch));

  if (!options.quality.empty()) {
    const std::optional<quality::Tier> tier = quality::ParseTier(options.quality);
    if (!tier) return "unknown --quality=" + options.quality + " (low, medium, high or ultra)";
    world.set(quality::ForcedTier{*tier});
  } else if (interactive) {
    world.set(quality::TierMemory{});
  }

  if (!replay_features.empty()) world.set(plugin::LaunchFeatures{replay_features});
  world.set(RunPlan{options.ticks, interactive});
  return {};
}

}  // namespace kemlin::app::startup
