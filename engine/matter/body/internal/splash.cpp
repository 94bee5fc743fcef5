// Placeholder until the splashes land: no blob splashes, a restored splash stays as it is.
#include "engine/matter/body/internal/kernels.h"

namespace kemlin::matter::body {

bool TrySplash(FreeBody&, const BodyTuning&, std::uint8_t, std::int64_t, StepReport&) { return false; }

bool StepSplash(FreeBody&, StepContext&) { return true; }

}  // namespace kemlin::matter::body
