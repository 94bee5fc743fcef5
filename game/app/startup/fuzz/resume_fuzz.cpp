// Fuzzes the resume file: any text gives a point or none, and a point's values are finite.

#include "game/app/startup/internal/resolve.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto point = kemlin::app::startup::ReadResumePoint(text);
  if (point) {
    for (const double value : {point->x, point->y, point->z, double{point->yaw}, double{point->pitch},
                               double{point->vx}, double{point->vy}, double{point->vz}}) {
      if (!std::isfinite(value)) std::abort();
    }
  }
  return 0;
}
