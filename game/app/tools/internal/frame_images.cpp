#include "game/app/tools/internal/frame_images.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>

#include "engine/ecs/api/singleton.h"
#include "engine/platform/api/window.h"
#include "engine/text/api/text_file.h"

namespace kemlin::app::tools {
namespace {

void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A jump there and back: both steps large and of opposite signs.
template <class T>
bool Flickers(T d1, T d2, T step, bool strict) {
  const T a1 = d1 < 0 ? -d1 : d1;
  const T a2 = d2 < 0 ? -d2 : d2;
  const bool large = strict ? (a1 > step && a2 > step) : (a1 >= step && a2 >= step);
  return large && ((d1 > 0) != (d2 > 0));
}

}  // namespace

bool HasWindow(const kecs::world& world) {
  const auto* service = ecs::FindSingleton<platform::Service>(world, "::kemlin::platform::Service");
  return service != nullptr && service->window != nullptr;
}

bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              std::span<const std::uint8_t> pixels) {
  if (static_cast<std::uint64_t>(width) * height * 4 != pixels.size()) return false;
  // The encoder takes int sizes and stride.
  if (width == 0 || height == 0 || width > 0x1fffffffu / 4 || height > 0x7fffffffu) return false;
  std::string encoded;
  const int ok = stbi_write_png_to_func(&AppendBytes, &encoded, static_cast<int>(width), static_cast<int>(height), 4,
                                        pixels.data(), static_cast<int>(width * 4));
  if (ok == 0 || encoded.empty()) return false;
  return text::WriteTextFileReplacing(path, encoded).empty();
}

void FrameLumaInto(std::span<const std::uint8_t> pixels, std::vector<std::uint8_t>& out) {
  const std::size_t count = pixels.size() / 4;
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels.data() + i * 4;
    out[i] = static_cast<std::uint8_t>((54u * p[0] + 183u * p[1] + 19u * p[2] + 128u) >> 8);
  }
}

std::vector<std::uint8_t> FrameLuma(std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> out;
  FrameLumaInto(pixels, out);
  return out;
}

std::vector<double> CellMeans(std::span<const std::uint8_t> luma, std::uint32_t width, std::uint32_t height) {
  if (width < kCellColumns || height < kCellRows || luma.size() != static_cast<std::uint64_t>(width) * height) {
    return {};
  }
  std::vector<double> sums(kCellColumns * kCellRows, 0.0);
  std::vector<std::uint64_t> counts(kCellColumns * kCellRows, 0);
  std::vector<std::uint32_t> column_cell(width);
  for (std::uint32_t x = 0; x < width; ++x) {
    column_cell[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * kCellColumns / width);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t row = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * kCellRows / height);
    const std::uint8_t* line = luma.data() + static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t cell = row * kCellColumns + column_cell[x];
      sums[cell] += line[x];
      ++counts[cell];
    }
  }
  for (std::size_t i = 0; i < sums.size(); ++i) sums[i] /= static_cast<double>(counts[i]);
  return sums;
}

double PixelFlicker(std::span<const std::uint8_t> oldest, std::span<const std::uint8_t> previous,
                    std::span<const std::uint8_t> current) {
  const std::size_t n = std::min({oldest.size(), previous.size(), current.size()});
  if (n == 0) return 0.0;
  std::size_t flickering = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int d1 = static_cast<int>(previous[i]) - oldest[i];
    const int d2 = static_cast<int>(current[i]) - previous[i];
    if (Flickers(d1, d2, kFlickerStep, false)) ++flickering;
  }
  return static_cast<double>(flickering) / static_cast<double>(n);
}

double RegionFlicker(std::span<const std::uint8_t> oldest, std::span<const std::uint8_t> previous,
                     std::span<const std::uint8_t> current, std::uint32_t width, std::uint32_t height,
                     double threshold) {
  const std::vector<double> m1 = CellMeans(oldest, width, height);
  const std::vector<double> m2 = CellMeans(previous, width, height);
  const std::vector<double> m3 = CellMeans(current, width, height);
  if (m1.empty() || m2.empty() || m3.empty()) return 0.0;
  std::size_t flickering = 0;
  for (std::size_t i = 0; i < m1.size(); ++i) {
    if (Flickers(m2[i] - m1[i], m3[i] - m2[i], threshold, true)) ++flickering;
  }
  return static_cast<double>(flickering) / static_cast<double>(m1.size());
}

}  // namespace kemlin::app::tools
