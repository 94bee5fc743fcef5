#pragma once

// What a physics body is made of, for impacts: the body's id, the matter's key (64-bit
// FNV-1a of its name) and a 16-bit field. Registered with the Derived trait by every module
// that writes it.

#include <cstdint>

namespace kemlin::vfx {

struct SurfaceMaterial {
  std::uint32_t body = 0xFFFFFFFFu;
  std::uint64_t matter_key = 0;
  std::uint16_t flags = 0;
};

}  // namespace kemlin::vfx
