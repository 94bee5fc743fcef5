#include "engine/render/internal/draw_commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/render/internal/bound_pipeline.h"
#include "engine/render/internal/gpu_resources.h"

namespace kemlin::render {
namespace {

thread_local SceneViewOverride t_override;
thread_local std::uint8_t t_framebuffer_choice = 0;

// Resets the thread's framebuffer choice when a draw call ends, whichever way it returns.
struct FramebufferChoiceScope {
  explicit FramebufferChoiceScope(std::uint8_t choice) { t_framebuffer_choice = choice; }
  ~FramebufferChoiceScope() { t_framebuffer_choice = 0; }
  FramebufferChoiceScope(const FramebufferChoiceScope&) = delete;
  FramebufferChoiceScope& operator=(const FramebufferChoiceScope&) = delete;
};

// Draws go to the active scene view's targets and size, else to the chosen frame target at
// the render size.
template <class State>
void AimAtView(DrawCommandHost& host, const SceneViewOverride& view, std::uint8_t framebuffer, State& state) {
  const std::uint32_t width = view.active ? view.width : host.RenderWidth();
  const std::uint32_t height = view.active ? view.height : host.RenderHeight();
  state.targets = view.active ? view.framebuffer : host.Framebuffer(framebuffer);
  state.viewport = {0, static_cast<float>(width), 0, static_cast<float>(height), 0, 1};
}

}  // namespace

SceneViewOverride& ThreadSceneViewOverride() {
  return t_override;
}
std::uint8_t ThreadFramebufferChoice() {
  return t_framebuffer_choice;
}

krhi::ResourceStates DrawCommands::TextureStateOf(std::uint8_t kind) { return StateOfAccess(kind); }

bool DrawCommands::Find(std::uint32_t id, std::uint8_t kind, PipelineView& out) {
  return id != 0 && host_.Pipeline(id, out) && out.kind == kind;
}

void DrawCommands::SetPassConstants(krhi::ICommandList& list, std::uint32_t constants) {
  const SceneViewOverride& view = ThreadSceneViewOverride();
  PassPush push;
  push.frame =
      host_.BufferReadIndex(view.active ? view.frame_constants : host_.FrameConstantsBuffer());
  push.pass = host_.BufferReadIndex(constants);
  std::byte bytes[sizeof(PassPush)];
  std::memcpy(bytes, &push, sizeof push);
  list.SetPushConstants(bytes);
}

bool DrawCommands::FindCompute(std::uint32_t id, PipelineView& out) {
  if (!Find(id, 0, out)) return false;
  if (out.pending) {
    host_.ResolvePipelines();
    if (!Find(id, 0, out)) return false;
  }
  return out.compute != nullptr;
}

void DrawCommands::Dispatch(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x,
                            std::uint32_t y, std::uint32_t z) {
  if (!host_.FrameOpen() || x == 0 || y == 0 || z == 0) return;
  PipelineView record;
  if (!FindCompute(pipeline, record)) return;
  host_.Breadcrumb("dispatch, pipeline", pipeline);
  krhi::ICommandList* list = host_.RecordingTarget();
  if (list == nullptr) return;
  krhi::ComputeState state;
  state.pipeline = record.compute;
  state.descriptors = host_.GlobalTable();
  list->SetComputeState(state);
  SetPassConstants(*list, constants);
  list->Dispatch(x, y, z);
}

void DrawCommands::DispatchMesh(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x,
                                std::uint32_t y, std::uint32_t z) {
  if (!host_.FrameOpen()) return;
  PipelineView record;
  if (!Find(pipeline, 1, record)) return;
  host_.Breadcrumb("mesh dispatch, pipeline", pipeline);
  FramebufferChoiceScope choice(record.framebuffer);
  const SceneViewOverride& view = ThreadSceneViewOverride();
  if (!record.meshlet || (record.override_only && !view.active)) return;
  krhi::ICommandList* list = host_.RecordingTarget();
  if (list == nullptr) return;
  krhi::MeshletState state;
  state.pipeline = record.meshlet;
  state.descriptors = host_.GlobalTable();
  AimAtView(host_, view, record.framebuffer, state);
  list->SetMeshletState(state);
  SetPassConstants(*list, constants);
  list->DispatchMesh(x, y, z);
}

void DrawCommands::DrawIndirect(std::uint32_t pipeline, std::uint32_t constants,
                                std::uint32_t arguments, std::uint32_t offset) {
  if (!host_.FrameOpen()) return;
  PipelineView record;
  if (!Find(pipeline, 2, record)) return;
  host_.Breadcrumb("draw indirect, pipeline", pipeline);
  FramebufferChoiceScope choice(record.framebuffer);
  const SceneViewOverride& view = ThreadSceneViewOverride();
  if (!record.graphics || (record.override_only && !view.active)) return;
  krhi::BufferHandle args = host_.LiveBuffer(arguments);
  if (!args) return;
  krhi::ICommandList* list = host_.RecordingTarget();
  if (list == nullptr) return;
  krhi::GraphicsState state;
  state.pipeline = record.graphics;
  state.descriptors = host_.GlobalTable();
  AimAtView(host_, view, record.framebuffer, state);
  state.indirect_params = std::move(args);
  list->SetGraphicsState(state);
  SetPassConstants(*list, constants);
  list->DrawIndirect(offset, 1);
}

void DrawCommands::DispatchIndirect(std::uint32_t pipeline, std::uint32_t constants,
                                    std::uint32_t arguments, std::uint64_t offset) {
  if (!host_.FrameOpen()) return;
  PipelineView record;
  if (!FindCompute(pipeline, record)) return;
  krhi::BufferHandle args = host_.LiveBuffer(arguments);
  if (!args) return;
  krhi::ICommandList* list = host_.RecordingTarget();
  if (list == nullptr) return;
  krhi::ComputeState state;
  state.pipeline = record.compute;
  state.descriptors = host_.GlobalTable();
  state.indirect_params = std::move(args);
  list->SetComputeState(state);
  SetPassConstants(*list, constants);
  list->DispatchIndirect(offset);
}

void DrawCommands::DrawMeshletsIndirect(std::uint32_t pipeline, std::uint32_t constants,
                                        std::uint32_t arguments, std::uint64_t offset) {
  if (!host_.FrameOpen()) return;
  PipelineView record;
  if (!Find(pipeline, 1, record)) return;
  FramebufferChoiceScope choice(record.framebuffer);
  const SceneViewOverride& view = ThreadSceneViewOverride();
  if (!record.meshlet || (record.override_only && !view.active)) return;
  krhi::BufferHandle args = host_.LiveBuffer(arguments);
  if (!args) return;
  krhi::ICommandList* list = host_.RecordingTarget();
  if (list == nullptr) return;
  krhi::MeshletState state;
  state.pipeline = record.meshlet;
  state.descriptors = host_.GlobalTable();
  AimAtView(host_, view, ThreadFramebufferChoice(), state);
  state.indirect_params = std::move(args);
  list->SetMeshletState(state);
  SetPassConstants(*list, constants);
  list->DispatchMeshIndirect(offset, 1);
}

void DrawCommands::RequireTextureState(std::uint32_t texture, std::uint8_t kind) {
  krhi::TextureHandle live = host_.LiveTexture(texture);
  if (!live || host_.DeviceLost()) return;
  krhi::ICommandList* list =
      host_.FrameOpen() ? host_.RecordingTarget() : host_.ImmediateCommandList();
  if (list == nullptr) return;
  list->SetTextureState(live, krhi::kAllSubresources, TextureStateOf(kind));
}

void DrawCommands::DispatchBound(std::uint32_t pipeline, std::span<krhi::ITexture* const> inputs,
                                 std::span<krhi::ITexture* const> outputs,
                                 std::span<const std::byte> constants, std::uint32_t x,
                                 std::uint32_t y, std::uint32_t z) {
  if (!host_.FrameOpen()) return;
  PipelineView record;
  if (!Find(pipeline, 4, record) || record.bound == nullptr) return;
  host_.Breadcrumb("bound dispatch, pipeline", pipeline);
  krhi::ICommandList* list = host_.RecordingTarget();
  if (list == nullptr) return;
  record.bound->Dispatch(device_, *list, inputs, outputs, constants, x, y, z);
}

}  // namespace kemlin::render
