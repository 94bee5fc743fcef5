#pragma once

// What the capture, frames and flicker tools share: the PNG writer, the luma image of a
// read-back frame and the two flicker measures over three luma images. Pixels are RGBA,
// 8 bits a channel, rows back to back from the first; a luma image holds one byte a pixel
// in the same order.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

// Cells of the region measure: 16 columns by 9 rows.
inline constexpr std::uint32_t kCellColumns = 16;
inline constexpr std::uint32_t kCellRows = 9;
// A pixel flickers when it moves by at least this much luma and back.
inline constexpr int kFlickerStep = 25;

// Whether the run has a window (the platform service holds one): frames cannot be read
// back then.
bool HasWindow(const kecs::world& world);

// Writes the pixels as a PNG through a temporary sibling renamed over the path; false,
// with no file made, when the pixels are not width x height x 4 bytes or the file cannot
// be written.
bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              std::span<const std::uint8_t> pixels);

// One luma byte for each whole pixel: (54 R + 183 G + 19 B + 128) >> 8.
std::vector<std::uint8_t> FrameLuma(std::span<const std::uint8_t> pixels);
// The same into `out`, reusing its storage.
void FrameLumaInto(std::span<const std::uint8_t> pixels, std::vector<std::uint8_t>& out);
// The mean luma of the 144 cells (row by row), or nothing unless width > 15, height > 8
// and the image has width x height bytes.
std::vector<double> CellMeans(std::span<const std::uint8_t> luma, std::uint32_t width, std::uint32_t height);
// The share of pixels that jump by at least 25 and back over the three images (over the
// shortest of them; 0 when one is empty).
double PixelFlicker(std::span<const std::uint8_t> oldest, std::span<const std::uint8_t> previous,
                    std::span<const std::uint8_t> current);
// The share of the 144 cells whose mean moves by more than `threshold` and back; 0 unless
// all three images have width x height bytes of at least 16 x 9.
double RegionFlicker(std::span<const std::uint8_t> oldest, std::span<const std::uint8_t> previous,
                     std::span<const std::uint8_t> current, std::uint32_t width, std::uint32_t height,
                     double threshold);

}  // namespace kemlin::app::tools
