#pragma once

// The material tiles' recording: the buffer's size rule, the per-frame header and
// classification constants, the count / offsets / scatter chain that builds the per-kind
// work lists before the material resolve, and the smoothness pass after it. The renderer
// makes the buffers and pipelines and hands them in; this unit keeps the state that
// carries from frame to frame (entry capacity, the last measured grid, the coarse kinds).

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/render/internal/scene_tiles.h"
#include "engine/render/shaders/scene_blocks.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

using Breadcrumb = std::function<void(std::string_view, std::int64_t)>;

inline constexpr float kMaterialSmoothContrast = 0.016f;

// What the chain records with. A missing pipeline skips its dispatches.
struct MaterialPassResources {
  krhi::DescriptorTableHandle table;  // the bindless table every pipeline indexes
  krhi::ComputePipelineHandle count, offsets, scatter, rate;
  krhi::BufferHandle tiles;               // "material tiles"
  krhi::BufferHandle classify_constants;  // "material classify"
  krhi::BufferHandle rate_constants;      // "material rate"
  krhi::TextureHandle scene_colour;       // "HDR", written by the smoothness pass
};

// This frame's size and bindless indices.
struct MaterialPassFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_index = 0;
  bool vrs = true;  // render.material_vrs
  bool device_lost = false;
  std::uint32_t frame_constants = 0;  // read index of the frame constants
  std::uint32_t classify_index = 0;   // read index of "material classify"
  std::uint32_t rate_index = 0;       // read index of "material rate"
  std::uint32_t visibility = 0;       // read index of the visibility target
  std::uint32_t tiles_write = 0;      // write index of "material tiles"; 0 when stale
  std::uint32_t hdr_write = 0;        // write index of the scene colour
};

class MaterialTilePass {
 public:
  // True when the frame needs a new "material tiles" buffer (none live, or fewer entries
  // than 64 per tile): the caller releases the old one after the GPU is done with it and
  // makes one of MaterialTilesBytes(tiles) bytes. The buffer never shrinks; a new one
  // starts with empty tile masks, so the grid is unmeasured again.
  bool Ensure(bool buffer_live, std::uint32_t width, std::uint32_t height);
  // Sets a kind's coarse bit; kinds above 7 are ignored.
  void MarkVrs(std::uint32_t kind);

  // The constants of both shaders.
  blocks::MaterialTileClassify Constants(const MaterialPassFrame& frame, std::uint32_t rate_parity) const;
  // Header, classify constants, then count over the tiles, offsets, scatter over the tiles;
  // "material tiles" ends readable as indirect arguments.
  void BuildWorkLists(krhi::ICommandList& list, const MaterialPassResources& resources,
                      const MaterialPassFrame& frame, const Breadcrumb& breadcrumb);
  // The smoothness pass over every tile, or over one checkerboard half while the grid is
  // unchanged; nothing (and an unmeasured grid) with the setting off, no coarse kinds or
  // no pipeline.
  void ApplyRate(krhi::ICommandList& list, const MaterialPassResources& resources, const MaterialPassFrame& frame,
                 const Breadcrumb& breadcrumb);

  MaterialGrid Grid() const { return grid_; }
  std::uint32_t CoarseKinds() const { return coarse_kinds_; }
  std::uint32_t EntryCapacity() const { return entry_capacity_; }

 private:
  std::uint32_t entry_capacity_ = 0;
  MaterialGrid grid_;
  std::uint32_t coarse_kinds_ = 0;
};

// Binds the global table and a pipeline (with its indirect arguments, if any) and pushes
// `PassPush` {frame constants, pass constants}. Shared by the scene's compute chains.
void BindSceneCompute(krhi::ICommandList& list, const krhi::DescriptorTableHandle& table,
                      const krhi::ComputePipelineHandle& pipeline, const krhi::BufferHandle& indirect,
                      std::uint32_t frame_constants, std::uint32_t pass_constants);
// Sets a buffer's state by access kind (0 shader read, 1 unordered access, 2 indirect
// argument and shader read) and commits; nothing for a missing buffer.
void RequireSceneBuffer(krhi::ICommandList& list, const krhi::BufferHandle& buffer, std::uint8_t access);

}  // namespace kemlin::render
