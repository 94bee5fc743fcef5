#include "game/app/tools/internal/frames_tool.h"

#include <stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "game/app/tools/internal/frame_images.h"

namespace kemlin::app::tools {
namespace {

struct JpegSink {
  std::FILE* file = nullptr;
  bool failed = false;
};

void WriteJpegBytes(void* context, void* data, int size) {
  auto* sink = static_cast<JpegSink*>(context);
  if (std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) != static_cast<std::size_t>(size)) {
    sink->failed = true;
  }
}

// Encodes the frame straight into the file; false when anything fails.
bool WriteJpeg(const std::string& path, OutputExtent size, const std::vector<std::uint8_t>& pixels) {
  if (static_cast<std::uint64_t>(size.width) * size.height * 4 != pixels.size()) return false;
  if (size.width == 0 || size.height == 0 || size.width > 0xffffu || size.height > 0xffffu) return false;
  JpegSink sink{std::fopen(path.c_str(), "wb")};
  if (sink.file == nullptr) return false;
  const int ok = stbi_write_jpg_to_func(&WriteJpegBytes, &sink, static_cast<int>(size.width),
                                        static_cast<int>(size.height), 4, pixels.data(), kFramesJpegQuality);
  const bool closed = std::fclose(sink.file) == 0;
  return ok != 0 && !sink.failed && closed;
}

}  // namespace

std::string FrameImageName(std::uint64_t frame) { return fmt::format("frame_{:06}.jpg", frame); }

Frames::Frames(kecs::world world, const Launch& launch, std::unique_ptr<BenchServiceLookup> services)
    : world_(world),
      dir_(launch.frames_dir),
      every_(launch.frames_every == 0 ? 1 : launch.frames_every),
      services_(std::move(services)) {}

Frames::~Frames() = default;

bool Frames::Start(std::string& error) {
  if (HasWindow(world_)) {
    error = "--frames reads frames back: offscreen runs only (--headless --offscreen=WxH)";
    return false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(dir_, ignored);
  lines_.open(std::filesystem::path(dir_) / "frames.jsonl", std::ios::out | std::ios::trunc);
  if (!lines_.good()) {
    error = "--frames: cannot write " + dir_ + "/frames.jsonl";
    return false;
  }
  return true;
}

void Frames::Measured(std::uint64_t frames_before, double) {
  pipelined_ = true;
  if (frames_before > 0) Sample(frames_before - 1);
}

void Frames::AfterFrame(std::uint64_t ticks, std::uint64_t frames_after) {
  tick_ = ticks;
  if (frames_after > 0 && !pipelined_) Sample(frames_after - 1);
}

void Frames::Sample(std::uint64_t frame) {
  const BenchServices found = services_->Find(world_);
  if (found.diagnostics == nullptr || found.frames == nullptr) return;
  const OutputExtent size = found.frames->OutputSize();
  const std::vector<std::uint8_t> pixels = found.diagnostics->ReadBackFrame();
  // The oldest image's storage becomes the newest.
  std::swap(oldest_, previous_);
  std::swap(previous_, current_);
  FrameLumaInto(pixels, current_);

  nlohmann::json line;
  line["frame"] = frame;
  line["tick"] = tick_;
  ++samples_;
  if (samples_ >= 3) {
    line["flicker"] = PixelFlicker(oldest_, previous_, current_);
    line["region_flicker"] =
        RegionFlicker(oldest_, previous_, current_, size.width, size.height, kRegionFlickerThreshold);
  }

  if (player_ == 0) player_ = world_.lookup_from(0, kLocalPlayerPath, ".", "", false).id();
  if (player_ != 0) {
    kecs::query players =
        world_.query_builder().with(ecs::Register<ecs::Position>(world_).id()).in().with(player_).build();
    kecs::iter it = players.iterate();
    while (it.next()) {
      const auto* positions = it.field<const ecs::Position>(0);
      const bool self = it.is_self(0);
      for (std::int32_t row = 0; row < it.count(); ++row) {
        const ecs::Position& p = positions[self ? row : 0];
        line["pos"] = nlohmann::json::array({p.x, p.y, p.z});
      }
    }
    players.destruct();
  }

  if (frame % every_ == 0) {
    const std::string name = FrameImageName(frame);
    const std::string path = (std::filesystem::path(dir_) / name).string();
    if (WriteJpeg(path, size, pixels)) {
      line["jpg"] = name;
      ++images_;
    } else {
      KEMLIN_LOG_WARNING("could not write {}", path);
    }
  }

  lines_ << line.dump() << '\n';
  ++written_;
}

std::int32_t Frames::Finish() {
  lines_.close();
  KEMLIN_LOG_INFO("frames: {} frames recorded, {} images in {}", written_, images_, dir_);
  if (lines_.good() && written_ != 0) return 0;
  KEMLIN_LOG_ERROR("--frames: nothing recorded in {}", dir_);
  return 1;
}

}  // namespace kemlin::app::tools
