#include "engine/render/internal/scene_material_pass.h"

#include <cstring>
#include <span>

#include "engine/render/internal/draw_commands.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/shaders/material_kernels.h"

namespace kemlin::render {
namespace {

template <class Record>
void WriteRecord(krhi::ICommandList& list, const krhi::BufferHandle& buffer, const Record& record) {
  if (!buffer) return;
  list.WriteBuffer(buffer, std::as_bytes(std::span(&record, 1)), 0);
}

void Mark(const Breadcrumb& breadcrumb, std::string_view label) {
  if (breadcrumb) breadcrumb(label, -1);
}

}  // namespace

void BindSceneCompute(krhi::ICommandList& list, const krhi::DescriptorTableHandle& table,
                      const krhi::ComputePipelineHandle& pipeline, const krhi::BufferHandle& indirect,
                      std::uint32_t frame_constants, std::uint32_t pass_constants) {
  krhi::ComputeState state;
  state.pipeline = pipeline;
  state.descriptors = table;
  state.indirect_params = indirect;
  list.SetComputeState(state);
  PassPush push;
  push.frame = frame_constants;
  push.pass = pass_constants;
  std::byte bytes[sizeof(PassPush)];
  std::memcpy(bytes, &push, sizeof push);
  list.SetPushConstants(bytes);
}

void RequireSceneBuffer(krhi::ICommandList& list, const krhi::BufferHandle& buffer, std::uint8_t access) {
  if (!buffer) return;
  list.SetBufferState(buffer, StateOfAccess(access));
  list.CommitBarriers();
}

bool MaterialTilePass::Ensure(bool buffer_live, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t needed = 64ull * MaterialGridFor(width, height).Tiles();
  if (buffer_live && entry_capacity_ >= needed) return false;
  entry_capacity_ = static_cast<std::uint32_t>(needed);
  grid_ = {};
  return true;
}

void MaterialTilePass::MarkVrs(std::uint32_t kind) {
  if (kind < 8) coarse_kinds_ |= 1u << kind;
}

blocks::MaterialTileClassify MaterialTilePass::Constants(const MaterialPassFrame& frame,
                                                         std::uint32_t rate_parity) const {
  blocks::MaterialTileClassify c{};
  c.vis_buffer = {frame.visibility, 0};
  c.tiles = {frame.tiles_write, 0};
  c.hdr = {frame.hdr_write, 0};
  c.flags = (frame.vrs ? 1u : 0u) | (grid_ == MaterialGridFor(frame.width, frame.height) ? 2u : 0u);
  c.coarse_kinds = coarse_kinds_;
  c.smooth_contrast = kMaterialSmoothContrast;
  c.rate_parity = rate_parity;
  return c;
}

void MaterialTilePass::BuildWorkLists(krhi::ICommandList& list, const MaterialPassResources& resources,
                                      const MaterialPassFrame& frame, const Breadcrumb& breadcrumb) {
  const MaterialGrid grid = MaterialGridFor(frame.width, frame.height);
  WriteRecord(list, resources.tiles, MaterialTilesHeader(grid.Tiles(), grid.across));
  WriteRecord(list, resources.classify_constants, Constants(frame, shader::kMaterialVisitAll));
  Mark(breadcrumb, "material work lists");
  if (resources.count && resources.offsets && resources.scatter && grid.Tiles() != 0) {
    RequireSceneBuffer(list, resources.tiles, 1);
    BindSceneCompute(list, resources.table, resources.count, nullptr, frame.frame_constants, frame.classify_index);
    list.Dispatch(grid.across, grid.down, 1);
    RequireSceneBuffer(list, resources.tiles, 1);
    BindSceneCompute(list, resources.table, resources.offsets, nullptr, frame.frame_constants, frame.classify_index);
    list.Dispatch(1, 1, 1);
    RequireSceneBuffer(list, resources.tiles, 1);
    BindSceneCompute(list, resources.table, resources.scatter, nullptr, frame.frame_constants, frame.classify_index);
    list.Dispatch(grid.across, grid.down, 1);
  }
  RequireSceneBuffer(list, resources.tiles, 2);
}

void MaterialTilePass::ApplyRate(krhi::ICommandList& list, const MaterialPassResources& resources,
                                 const MaterialPassFrame& frame, const Breadcrumb& breadcrumb) {
  const MaterialGrid grid = MaterialGridFor(frame.width, frame.height);
  if (!frame.vrs || coarse_kinds_ == 0 || !resources.rate) {
    grid_ = {};
    return;
  }
  if (!frame.device_lost && resources.scene_colour) {
    list.SetTextureState(resources.scene_colour, krhi::kAllSubresources, krhi::ResourceStates::UnorderedAccess);
    list.CommitBarriers();
  }
  const bool unchanged = grid_ == grid;
  WriteRecord(list, resources.rate_constants, Constants(frame, unchanged ? frame.frame_index % 2 : shader::kMaterialVisitAll));
  RequireSceneBuffer(list, resources.tiles, 1);
  Mark(breadcrumb, "material rate");
  if (grid.Tiles() != 0) {
    BindSceneCompute(list, resources.table, resources.rate, nullptr, frame.frame_constants, frame.rate_index);
    list.Dispatch(unchanged ? (grid.across + 1) / 2 : grid.across, grid.down, 1);
  }
  RequireSceneBuffer(list, resources.tiles, 0);
  grid_ = grid;
}

}  // namespace kemlin::render
