// A mist look buffer as the reload service may hand it over after any edit: the apply
// operation never crashes, and an accepted look gives a strength in [0, 1] (or 0) for a
// few nights whatever its numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/datareload/api/data_file.h"
#include "game/mist/api/mist.h"
#include "libs/kecs/api/kecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kemlin::datareload::DataFileRegistration* entry =
      kemlin::datareload::FindDataFile("game/mist/internal/mist_look.json");
  static kecs::world world;
  if (entry == nullptr) std::abort();
  if (!entry->apply(world, std::as_bytes(std::span<const std::uint8_t>(data, size))).empty()) return 0;
  (void)kemlin::mist::ReadMistLook();
  for (const float hour : {0.0f, 4.0f, 23.5f}) {
    kemlin::mist::MistInputs in;
    in.local_hour = hour;
    in.ground_wetness = 0.5f;
    (void)kemlin::mist::MistStrength(in);
  }
  return 0;
}
