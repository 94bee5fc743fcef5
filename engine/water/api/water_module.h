#pragma once

// The water module: holds the water field in the game world, hands it to the render world
// every frame and uploads it as the RGBA16F texture "WaterField" when it changes.

#include <cstdint>

#include "engine/render/pass/api/declaration.h"
#include "engine/water/api/water_field.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::water {

inline constexpr char kWaterFieldTexture[] = "WaterField";
inline constexpr char kUploadPass[] = "WaterFieldUpload";

namespace detail {

// Game world (Local): the size "WaterField" is declared with.
struct UploadSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// Render world (Local, singleton): the grid last written into the texture. Holding it keeps
// its address from being reused by a later grid.
struct Uploaded {
  WaterGridRef grid;
  bool uploaded = false;
};

}  // namespace detail

// Registers WaterField (Derived, singleton) in `world`.
kecs::entity RegisterWaterField(const kecs::world& world);

// Sets the world's WaterField to `grid` (the producer's hand-over).
void PublishWaterField(kecs::world& world, WaterGridRef grid);

// Extract step: the render world's WaterField follows the game world's (removed with it).
void ExtractWaterField(kecs::world& game, kecs::world& render);

// The declaration of "WaterFieldUpload" for a texture of width × height.
render::pass::Declaration UploadDeclaration(std::uint32_t width, std::uint32_t height);

// The record callback's body: uploads the render world's grid when the texture is new or
// the grid changed.
void RecordUpload(render::pass::Recorder& recorder, kecs::world& render);

class WaterModule {
 public:
  explicit WaterModule(kecs::world& world);
};

}  // namespace kemlin::water
