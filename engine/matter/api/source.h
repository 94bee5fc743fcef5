#pragma once

// What the world is made of at a point, as a provider (the geology) binds it.

#include <cstdint>

#include "engine/matter/api/matter_table.h"

namespace kemlin::matter {

class Source {
 public:
  virtual ~Source() = default;
  // The matters at one point in world millimetres, y up; safe to call from several threads.
  virtual MatterMix Sample(std::int64_t x_mm, std::int64_t y_mm, std::int64_t z_mm) const = 0;
};

// The world's matter source: not owned (the geology module keeps a replaced source alive one
// rebinding longer); readers use it only inside their own system run and never hand it to
// work that outlives the run.
struct SourceRef {
  const Source* source = nullptr;
};

// The mix at a point, empty when no source is bound.
inline MatterMix SampleAt(const SourceRef& ref, std::int64_t x_mm, std::int64_t y_mm, std::int64_t z_mm) {
  return ref.source != nullptr ? ref.source->Sample(x_mm, y_mm, z_mm) : MatterMix{};
}

}  // namespace kemlin::matter
