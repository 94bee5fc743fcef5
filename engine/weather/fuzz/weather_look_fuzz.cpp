// Edited weather_look.json buffers: the apply callback never crashes, and an accepted
// buffer compiles into dynamics without a NaN or a zero divisor.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/weather/internal/data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reason =
      kemlin::weather::ApplyWeatherLook(std::as_bytes(std::span<const std::uint8_t>(data, size)));
  if (reason.empty()) {
    const kemlin::weather::detail::Dynamics d = kemlin::weather::CompileDynamics();
    if (!std::isfinite(d.dry_hours) || d.dry_hours == 0.0 || !std::isfinite(d.wet_minutes)) std::abort();
    (void)kemlin::weather::CompileFieldLook();
  }
  return 0;
}
