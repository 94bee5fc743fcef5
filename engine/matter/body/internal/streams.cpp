// Placeholder until the poured streams land: no stream is made, a restored one stays as it is.
#include "engine/matter/body/internal/kernels.h"

namespace kemlin::matter::body {

std::uint32_t MakeStream(BodyWorld&, const BodyTuning&, const MatterProps&, const Vec3&, const Vec3&, std::int64_t,
                         std::uint32_t, std::uint16_t) {
  return 0;
}

bool StepStream(FreeBody&, StepContext&) { return true; }

}  // namespace kemlin::matter::body
