#pragma once

// Writes a world's terrain as 16-bit greyscale PNGs and a summary, for inspection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kemlin::tools {

struct WorldgenDumpOptions {
  std::uint64_t seed = 0;
  std::string out;
  double centre_x = 0;
  double centre_z = 0;
  std::int32_t radius = 2;  // chunks around the centre chunk
  bool ground_layers = false;  // write the ground layer pictures instead of the terrain
};

// From "--seed=N --out=DIR [--centre=x,z] [--radius=R]" or "--ground-layers --out=DIR"; empty with `error` set otherwise.
std::optional<WorldgenDumpOptions> ParseWorldgenDumpArgs(std::span<const std::string> args, std::string& error);

// Writes heights.png, water_level.png, water_kind.png, basins.png, chunks.png and
// summary.txt into `options.out` (created); false with `error` set on failure.
bool WriteWorldgenDump(const WorldgenDumpOptions& options, std::string& error);

// A 16-bit greyscale PNG, written to a temporary sibling and renamed over `path`.
bool WriteGrey16Png(const std::string& path, std::int32_t width, std::int32_t height,
                    std::span<const std::uint16_t> pixels, std::string& error);

// An 8-bit RGBA PNG of `texels` (4 bytes each, rows top first), written like the above.
bool WriteRgba8Png(const std::string& path, std::int32_t width, std::int32_t height,
                   std::span<const std::uint8_t> texels, std::string& error);

// Mip 0 of each built-in ground layer as ground_<i>_<name>_albedo.png and _normal.png
// (256 x 256 RGBA, the textures' own bytes) in `out` (created).
bool WriteGroundLayers(const std::string& out, std::string& error);

// Centimetres as a pixel: cm + 32768, clamped into 0 … 65535.
std::uint16_t CentimetrePixel(std::int64_t cm);

}  // namespace kemlin::tools
