#include "engine/render/internal/draw_commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/render/internal/bound_pipeline.h"

namespace kemlin::render {
namespace {

thread_local krhi::ICommandList* t_command_list = nullptr;
thread_local SceneViewOverride t_override;
thread_local std::uint8_t t_framebuffer_choice = 0;

// Resets the thread's framebuffer choice when a draw call ends, whichever way it returns.
struct FramebufferChoiceScope {
  explicit FramebufferChoiceScope(std::uint8_t choice) { t_framebuffer_choice = choice; }
  ~FramebufferChoiceScope() { t_framebuffer_choice = 0; }
  FramebufferChoiceScope(const FramebufferChoiceScope&) = delete;
  FramebufferChoiceScope& operator=(const FramebufferChoiceScope&) = delete;
};

}  // namespace

krhi::ICommandList* ThreadCommandList() {
  return t_command_list;
}
void SetThreadCommandList(krhi::ICommandList* list) {
  t_command_list = list;
}
SceneViewOverride& ThreadSceneViewOverride() {
  return t_override;
}
std::uint8_t ThreadFramebufferChoice() {
  return t_framebuffer_choice;
}

std::uint32_t ScaledSide(std::uint32_t back_buffer_side, float resolution_scale) {
  const float s = std::clamp(resolution_scale, 0.25f, 1.0f);
  const double scaled = std::floor(static_cast<double>(back_buffer_side) * s + 0.5);
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled));
}

krhi::ResourceStates DrawCommands::TextureStateOf(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return krhi::ResourceStates::ShaderResource;
    case 1:
      return krhi::ResourceStates::UnorderedAccess;
    case 2:
      return krhi::ResourceStates::IndirectArgument | krhi::ResourceStates::ShaderResource;
    default:
      return krhi::ResourceStates::Common;
  }
}

krhi::ICommandList* DrawCommands::Target() {
  krhi::ICommandList* list = ThreadCommandList();
  return list != nullptr ? list : host_.FrameCommandList();
}

const PipelineRecord* DrawCommands::Record(std::uint32_t id, PipelineKind kind) const {
  const PipelineRecord* record = pipelines_.Find(id);
  return record != nullptr && record->kind == kind ? record : nullptr;
}

void DrawCommands::Push(krhi::ICommandList& list, std::uint32_t constants) {
  const SceneViewOverride& view = ThreadSceneViewOverride();
  PassPush push;
  push.frame =
      host_.BufferReadIndex(view.active ? view.frame_constants : host_.FrameConstantsBuffer());
  push.pass = host_.BufferReadIndex(constants);
  std::byte bytes[sizeof(PassPush)];
  std::memcpy(bytes, &push, sizeof push);
  list.SetPushConstants(bytes);
}

void DrawCommands::Dispatch(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x,
                            std::uint32_t y, std::uint32_t z) {
  if (!host_.FrameOpen() || x == 0 || y == 0 || z == 0) return;
  PipelineRecord* record = pipelines_.Find(pipeline);
  if (record == nullptr || record->kind != PipelineKind::Compute) return;
  if (record->pending) {
    pipelines_.ResolvePipelines();
    record = pipelines_.Find(pipeline);
  }
  if (!record->compute) return;
  host_.Breadcrumb("dispatch, pipeline", pipeline);
  krhi::ICommandList* list = Target();
  if (list == nullptr) return;
  krhi::ComputeState state;
  state.pipeline = record->compute;
  state.descriptors = bindings_.table;
  list->SetComputeState(state);
  Push(*list, constants);
  list->Dispatch(x, y, z);
}

void DrawCommands::DispatchMesh(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x,
                                std::uint32_t y, std::uint32_t z) {
  if (!host_.FrameOpen()) return;
  const PipelineRecord* record = Record(pipeline, PipelineKind::Meshlet);
  if (record == nullptr) return;
  host_.Breadcrumb("mesh dispatch, pipeline", pipeline);
  FramebufferChoiceScope choice(record->framebuffer);
  const SceneViewOverride& view = ThreadSceneViewOverride();
  if (!record->meshlet || (record->override_only && !view.active)) return;
  krhi::ICommandList* list = Target();
  if (list == nullptr) return;
  krhi::MeshletState state;
  state.pipeline = record->meshlet;
  state.descriptors = bindings_.table;
  const std::uint32_t width = view.active ? view.width : host_.RenderWidth();
  const std::uint32_t height = view.active ? view.height : host_.RenderHeight();
  state.targets = view.active ? view.framebuffer : host_.Framebuffer(record->framebuffer);
  state.viewport = {0, static_cast<float>(width), 0, static_cast<float>(height), 0, 1};
  list->SetMeshletState(state);
  Push(*list, constants);
  list->DispatchMesh(x, y, z);
}

void DrawCommands::DrawIndirect(std::uint32_t pipeline, std::uint32_t constants,
                                std::uint32_t arguments, std::uint32_t offset) {
  if (!host_.FrameOpen()) return;
  const PipelineRecord* record = Record(pipeline, PipelineKind::Graphics);
  if (record == nullptr) return;
  host_.Breadcrumb("draw indirect, pipeline", pipeline);
  FramebufferChoiceScope choice(record->framebuffer);
  const SceneViewOverride& view = ThreadSceneViewOverride();
  if (!record->graphics || (record->override_only && !view.active)) return;
  krhi::BufferHandle args = host_.LiveBuffer(arguments);
  if (!args) return;
  krhi::ICommandList* list = Target();
  if (list == nullptr) return;
  krhi::GraphicsState state;
  state.pipeline = record->graphics;
  state.descriptors = bindings_.table;
  const std::uint32_t width = view.active ? view.width : host_.RenderWidth();
  const std::uint32_t height = view.active ? view.height : host_.RenderHeight();
  state.targets = view.active ? view.framebuffer : host_.Framebuffer(record->framebuffer);
  state.viewport = {0, static_cast<float>(width), 0, static_cast<float>(height), 0, 1};
  state.indirect_params = std::move(args);
  list->SetGraphicsState(state);
  Push(*list, constants);
  list->DrawIndirect(offset, 1);
}

void DrawCommands::RequireTextureState(std::uint32_t texture, std::uint8_t kind) {
  krhi::TextureHandle live = host_.LiveTexture(texture);
  if (!live || host_.DeviceLost()) return;
  krhi::ICommandList* list = host_.FrameOpen() ? Target() : host_.ImmediateCommandList();
  if (list == nullptr) return;
  list->SetTextureState(live, krhi::kAllSubresources, TextureStateOf(kind));
}

void DrawCommands::DispatchBound(std::uint32_t pipeline,
                                 std::span<const krhi::TextureHandle> inputs,
                                 std::span<const krhi::TextureHandle> outputs,
                                 std::span<const std::byte> constants, std::uint32_t x,
                                 std::uint32_t y, std::uint32_t z) {
  if (!host_.FrameOpen()) return;
  const PipelineRecord* record = Record(pipeline, PipelineKind::Bound);
  if (record == nullptr || !record->bound) return;
  host_.Breadcrumb("bound dispatch, pipeline", pipeline);
  krhi::ICommandList* list = Target();
  if (list == nullptr) return;
  record->bound->Dispatch(device_, *list, inputs, outputs, constants, x, y, z);
}

}  // namespace kemlin::render
