// A water look buffer as the reload service may hand it over after any edit: the apply
// callback never crashes, and an accepted look always fills the shader block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/datareload/api/data_file.h"
#include "engine/water/surface/api/water_surface.h"
#include "libs/kecs/api/kecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kemlin::datareload::DataFileRegistration* entry =
      kemlin::datareload::FindDataFile("engine/water/surface/internal/water_look.json");
  static kecs::world world;
  if (entry == nullptr) std::abort();
  if (!entry->apply(world, std::as_bytes(std::span<const std::uint8_t>(data, size))).empty()) return 0;
  const kemlin::water::WaterLookBlock block = kemlin::water::CurrentWaterLookBlock();
  if (block.pad0 != 0.0f || block.pad1 != 0.0f) std::abort();
  return 0;
}
