// Placeholder until the tethers land: no tether is made, a restored one stays as it is.
#include "engine/matter/body/internal/kernels.h"

namespace kemlin::matter::body {

std::uint32_t MakeTether(BodyWorld&, const BodyTuning&, const MatterProps&, const Vec3&, const Vec3&, std::int64_t,
                         std::uint32_t, double) {
  return 0;
}

FreeBody BlobFromBeads(const FreeBody& tether, std::size_t, std::size_t, const MatterMix& mix, const BodyTuning&) {
  FreeBody blob;
  blob.kind = BodyKind::Blob;
  blob.props = tether.props;
  blob.mix = mix;
  return blob;
}

bool StepTether(FreeBody&, StepContext&) { return true; }

}  // namespace kemlin::matter::body
