#pragma once

// The terrain pass: draws the ground into the visibility buffer as two kinds of its own
// (near ground as clipmap tiles through mesh shaders or a compute cull and indirect draw;
// far ground as one full-screen triangle), draws the near ground into every shadow view,
// keeps the clipmap's GPU resources and refreshes them once per staged frame, feeding the
// layer producers, and resolves both kinds.
//
// The pass object is a handle on a shared state that the renderer's callbacks hold too, so
// a pass whose creation failed after its resolvers were registered stays alive (drawn
// false: both resolvers return at once) for as long as the renderer can call them.

#include <cstdint>
#include <memory>
#include <string>

#include "game/terrain/api/clipmap.h"
#include "game/terrain/api/layers.h"
#include "game/terrain/shaders/terrain_records.h"

namespace kemlin::render {
class Renderer;
}
namespace kemlin::render::pass {
class Recorder;
}

namespace kemlin::terrain {

using gpu::GrassLook;
using gpu::TerrainDraw;
using gpu::WindSampler;

inline constexpr std::uint32_t kTileLimit = 5120;

// What the renderer hands its visibility resolvers: the members the terrain reads.
struct VisibilityInputs {
  DescriptorHandle visibility;
  DescriptorHandle hdr_out;
  DescriptorHandle ambient_occlusion;
  std::uint32_t ao_width = 0;
  std::uint32_t ao_height = 0;
  DescriptorHandle indirect_diffuse;
  DescriptorHandle material_tiles;
  DescriptorHandle contact_shadows;
};

// The lawn look uploaded until the grass look feeds it: one species, unit blades.
GrassLook DefaultGrassLook();
// Member-wise; floats compare as numbers, so a NaN makes the records differ.
bool GrassLookEquals(const GrassLook& a, const GrassLook& b);

class TerrainPass {
 public:
  struct State;

  // Null, with "terrain pipelines failed to compile" in `error` (when given), when a
  // pipeline, a parameter buffer or the two consecutive visibility kinds are missing.
  static std::unique_ptr<TerrainPass> Create(render::Renderer& renderer, std::string* error);

  // The app, each frame after Clipmap::Update: the frame is staged, not yet updated, and
  // the lawn wind is cleared.
  void Stage(const ClipmapFrame& frame);
  // Written by the grass pass each frame; consumed and cleared by the near resolver.
  void SetLawnWind(const WindSampler& wind);
  // The resolve inputs of the frame, for the renderer's resolver callbacks.
  void SetVisibilityInputs(const VisibilityInputs& inputs);

  // What the renderer's callbacks run.
  void Record(render::pass::Recorder& recorder);
  void CastShadows();
  void ResolveNear(const VisibilityInputs& inputs);
  void ResolveFar(const VisibilityInputs& inputs);

  bool Drawn() const;
  bool Updated() const;
  bool MeshShaders() const;
  std::uint32_t NearKind() const;
  std::uint32_t LayerMask() const;
  std::uint32_t ConstantsBuffer() const;  // "terrain constants"
  const gpu::ClipmapConstants& DrawnConstants() const;
  const GrassLook& LastLawnLook() const;

  explicit TerrainPass(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kemlin::terrain
