#pragma once

// The render-world pass "SurfaceUpload": its declaration for a texture side and an upload
// budget, and its record step, which clears new textures, uploads the planned words,
// dispatches the scatter and commits the batch into the slot records.

#include <cstdint>

#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/recorder.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::surface {

inline constexpr const char* kUploadPass = "SurfaceUpload";
inline constexpr const char* kStateTexture = "SurfaceState";
inline constexpr const char* kCoatTexture = "SurfaceCoat";
inline constexpr const char* kUploadBuffer = "SurfaceUploadBuffer";

// Both textures max(resolution, 1) square, RGBA8, kept from frame to frame; the buffer
// max(16, 16 n^2 + 8192 max_uploads) bytes of 32-bit words (n = resolution / 32).
render::pass::Declaration DeclareSurfaceUpload(std::uint32_t resolution, std::uint32_t max_uploads);

// The pass's record step over the render world's SurfaceGpu (nothing without one).
void RecordSurfaceUpload(const kecs::world& render, render::pass::Recorder& recorder);

}  // namespace kemlin::surface
