// A tuning buffer as the reload service may hand it over after any edit: applied through
// the data-file registry, then used as the module uses it. The follow factor stays in 0..1
// whatever the tick counts are.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/datareload/api/data_file.h"
#include "engine/ragdoll/api/ragdoll.h"
#include "libs/kecs/api/kecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::ragdoll;
  const kemlin::datareload::DataFileRegistration* entry =
      kemlin::datareload::FindDataFile("engine/ragdoll/internal/tuning.json");
  if (entry == nullptr) std::abort();
  static kecs::world world;
  const std::string error = entry->apply(world, std::as_bytes(std::span(data, size)));
  if (size == 0 && error != "empty file") std::abort();
  const Tuning tuning = CurrentTuning();
  RagdollBody ragdoll;
  for (int tick = 0; tick < 4; ++tick) {
    StepState(ragdoll, tick == 0, tuning);
    const float follow = FollowFactor(ragdoll, tuning);
    if (!(follow >= 0.0f && follow <= 1.0f)) std::abort();
  }
  return 0;
}
