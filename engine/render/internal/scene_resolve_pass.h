#pragma once

// The material resolve pass's recording: its inputs gathered from the pass's bound
// targets, the material tiles' work lists, the resolve dispatch over kind 0's list with
// the "scene resolve" constants, the module resolvers in order, the smoothness pass and
// the census request. The scene object makes the buffers and pipelines and hands them in;
// this unit depends on nothing of it.

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/render/api/scene_records.h"
#include "engine/render/internal/pass_context.h"
#include "engine/render/internal/scene_material_pass.h"
#include "engine/render/shaders/scene_blocks.h"
#include "libs/krhi/api/krhi.h"

namespace kecs {
class world;
}

namespace kemlin::render {

namespace graph {
struct PassResources;
}

class GpuResources;
class Readbacks;
class VisibilityResolvers;

// A texture's bindless index: its write view when `write`, else its read view; 0 for none.
using TextureIndex = std::function<std::uint32_t(krhi::ITexture* texture, bool write)>;

// The inputs from the pass's bound targets ("Visibility", "HDR" and the optional ones). A
// group of outputs the shaders write together (the two subsurface targets, the three ray
// guides, motion and reactive mask) counts only when all of it is bound.
VisibilityInputs GatherVisibilityInputs(const graph::PassResources& bound, const TextureIndex& index,
                                        std::uint32_t material_tiles_read);

// The cached scene constants with the resolve's inputs and the virtual-texture context.
blocks::Scene ResolveSceneBlock(const blocks::Scene& cached, const VisibilityInputs& inputs,
                                const VirtualTextureDesc& virtual_textures);

struct SceneResolveResources {
  MaterialPassResources material;              // its `tiles` carries the indirect arguments
  krhi::ComputePipelineHandle resolve;         // "meshlet_resolve"; none: no resolve dispatch
  krhi::ComputePipelineHandle resolve_guides;  // "meshlet_resolve_guides"
  krhi::BufferHandle scene_resolve;            // "scene resolve"
  krhi::BufferHandle feedback;                 // the virtual-texture feedback buffer, if any
};

struct SceneResolveFrame {
  MaterialPassFrame material;
  bool has_geometry = false;              // static tasks or assemblies
  std::uint32_t scene_resolve_index = 0;  // read index of "scene resolve"
  blocks::Scene scene{};                  // the cached scene constants
  VirtualTextureDesc virtual_textures;
  // The census request; skipped without readbacks.
  Readbacks* readbacks = nullptr;
  kecs::world* world = nullptr;
  std::uint32_t tiles_buffer = 0;  // resource handle of "material tiles"
};

class SceneResolvePass {
 public:
  // The tile chain, whose state carries from frame to frame (Ensure, MarkVrs).
  MaterialTilePass& Tiles() { return tiles_; }
  const MaterialTilePass& Tiles() const { return tiles_; }

  // "material tiles" for a W x H output: `current` when it is live and large enough, else
  // a new buffer (structured u32, shader-writable, indirect arguments), the old one
  // released once the GPU is done with it. Answers the handle in use (0 when creation
  // failed).
  std::uint32_t EnsureTiles(GpuResources& resources, std::uint32_t current, std::uint32_t width,
                            std::uint32_t height);

  // Work lists; with geometry and the resolve pipeline the constants, the mark "material
  // resolve" and the indirect dispatch at byte 0 of the tiles (the guide variant when the
  // diffuse guide is bound and that pipeline exists); each resolver after its mark; the
  // smoothness pass; the census when the three work-list pipelines exist.
  void Record(krhi::ICommandList& list, const SceneResolveResources& resources, const SceneResolveFrame& frame,
              const VisibilityInputs& inputs, const VisibilityResolvers& resolvers, const Breadcrumb& breadcrumb);

 private:
  MaterialTilePass tiles_;
};

}  // namespace kemlin::render
