#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "engine/math/api/maths.h"
#include "game/terrain/sky_light/api/sky_light.h"

namespace kemlin::terrain::sky_light {
namespace {

constexpr double kPi = 3.14159265358979323846;

// atan2 over the bit-exact arctangent.
double Atan2(double y, double x) {
  if (x > 0.0) return math::Atan(y / x);
  if (x < 0.0) return y < 0.0 ? math::Atan(y / x) - kPi : math::Atan(y / x) + kPi;
  if (y > 0.0) return kPi / 2.0;
  if (y < 0.0) return -kPi / 2.0;
  return 0.0;
}

bool InWindow(const gpu::UpdateTile& t, const gpu::ClipmapConstants& c) {
  if (t.level > 4 || t.level >= c.level_count) return false;
  const std::int64_t ox = c.levels[t.level].x;
  const std::int64_t oz = c.levels[t.level].y;
  const std::int64_t x = t.x;
  const std::int64_t z = t.z;
  return x < ox + 252 && x + 8 > ox - 4 && z < oz + 252 && z + 8 > oz - 4;
}

std::int64_t CentreDistance(const gpu::UpdateTile& t, const gpu::ClipmapConstants& c) {
  const std::int64_t dx = std::int64_t{t.x} - c.levels[t.level].x - 120;
  const std::int64_t dz = std::int64_t{t.z} - c.levels[t.level].y - 120;
  return std::max(dx < 0 ? -dx : dx, dz < 0 ? -dz : dz);
}

std::uint64_t TieKey(const gpu::UpdateTile& t) {
  constexpr std::uint64_t kMask = (std::uint64_t{1} << 28) - 1;
  // >> rounds towards minus infinity; the mask puts negative tile indices after positive.
  const std::uint64_t a = static_cast<std::uint64_t>(static_cast<std::int64_t>(t.x >> 3)) & kMask;
  const std::uint64_t b = static_cast<std::uint64_t>(static_cast<std::int64_t>(t.z >> 3)) & kMask;
  return (a << 28) + b;
}

}  // namespace

void SkyScheduler::Plan(std::span<const gpu::UpdateTile> updates, const gpu::ClipmapConstants& clipmap,
                        std::uint64_t backlog) {
  queue.reserve(queue.size() + updates.size() * 9);
  for (const gpu::UpdateTile& u : updates) {
    for (const int dz : {-8, 0, 8}) {
      for (const int dx : {-8, 0, 8}) queue.push_back(gpu::UpdateTile{u.level, u.x + dx, u.z + dz, 0});
    }
  }
  std::erase_if(queue, [&](const gpu::UpdateTile& t) { return !InWindow(t, clipmap); });
  std::sort(queue.begin(), queue.end(), [&](const gpu::UpdateTile& a, const gpu::UpdateTile& b) {
    return std::make_tuple(a.level, CentreDistance(a, clipmap), TieKey(a)) <
           std::make_tuple(b.level, CentreDistance(b, clipmap), TieKey(b));
  });
  queue.erase(std::unique(queue.begin(), queue.end(),
                          [](const gpu::UpdateTile& a, const gpu::UpdateTile& b) {
                            return a.level == b.level && a.x == b.x && a.z == b.z;
                          }),
              queue.end());
  out.clear();
  if (backlog != 0) return;
  if (budget == 0 || budget >= queue.size()) {
    out.swap(queue);
    queue.clear();
    return;
  }
  out.assign(queue.begin(), queue.begin() + budget);
  queue.erase(queue.begin(), queue.begin() + budget);
}

gpu::SkyLayer SunConstants(const Sun& sun, float softness, float strength) {
  gpu::SkyLayer layer{};
  float x = sun.x, y = sun.y, z = sun.z;
  // A direction that is not finite would reach the sector's integer conversion as NaN.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) x = 0.0f, y = 1.0f, z = 0.0f;
  if (!std::isfinite(softness)) softness = 0.0f;
  if (!std::isfinite(strength)) strength = 0.0f;

  const float u = static_cast<float>(Atan2(z, x)) * 1.2732395f - 0.5f;
  const float f = std::floor(u);
  const auto sector = static_cast<std::int32_t>(f);
  layer.sun_a0 = static_cast<std::uint32_t>(sector) & 7u;
  layer.sun_a1 = static_cast<std::uint32_t>(sector + 1) & 7u;
  layer.sun_t = u - f;

  const double yd = std::clamp(static_cast<double>(y), -1.0, 1.0);
  const double theta = Atan2(yd, std::sqrt((1.0 - yd) * (1.0 + yd)));
  const float e = std::max(0.0f, static_cast<float>(theta));
  layer.sun_q = std::min(15.0f, 15.0f * std::sqrt(0.63661975f * e));

  const float b = softness * 15.0f / (2.0f * std::sqrt(std::max(0.005f, e) * 1.5707964f));
  layer.sun_inv_soft = 1.0f / std::max(0.5f, b);
  layer.sun_strength = sun.known ? std::clamp(strength, 0.0f, 1.0f) : 0.0f;
  return layer;
}

}  // namespace kemlin::terrain::sky_light
