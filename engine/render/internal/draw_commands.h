#pragma once

// The recording operations passes call on the renderer's own pipelines: Dispatch,
// DispatchMesh, DrawIndirect, RequireTextureState and DispatchBound. Each records on the
// calling thread's command list (or the frame's), marks a GPU breadcrumb, binds the global
// bindings and pushes `PassPush`. The renderer applies its wait rule before calling in.

#include <cstdint>
#include <span>
#include <string_view>

#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class BoundPipeline;

// The 16 bytes of push constants of every renderer dispatch and draw.
struct PassPush {
  std::uint32_t frame = 0;  // bindless read index of the frame constants in use
  std::uint32_t frame_zero = 0;
  std::uint32_t pass = 0;  // bindless read index of the pass constants
  std::uint32_t pass_zero = 0;
};
static_assert(sizeof(PassPush) == 16);

// A scene view or shadow caster drawing into its own target with its own frame constants.
struct SceneViewOverride {
  bool active = false;
  krhi::RenderTargets framebuffer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_constants = 0;  // buffer handle
};

// Per-thread recording state: scene views and shadow casters set the override; draws set
// the framebuffer choice for the length of the call.
SceneViewOverride& ThreadSceneViewOverride();
std::uint8_t ThreadFramebufferChoice();

// What the commands read of a pipeline record. Kinds: 0 compute, 1 meshlet with fixed
// state, 2 graphics with fixed state, 3 draw, 4 bound.
struct PipelineView {
  std::uint8_t kind = 0;
  bool pending = false;  // a background compile not yet installed
  krhi::ComputePipelineHandle compute;
  krhi::MeshletPipelineHandle meshlet;
  krhi::GraphicsPipelineHandle graphics;
  std::uint8_t framebuffer = 0;  // 1 visibility with scene depth, 0 scene colour with scene depth
  bool override_only = false;    // shadow casters: drawn only inside a scene-view override
  BoundPipeline* bound = nullptr;
};

// What the renderer lends the commands.
class DrawCommandHost {
 public:
  virtual ~DrawCommandHost() = default;
  virtual bool FrameOpen() const = 0;
  virtual bool DeviceLost() const = 0;
  // The pipeline record of an id; false for 0 and ids beyond the table.
  virtual bool Pipeline(std::uint32_t id, PipelineView& out) = 0;
  // Installs finished background compiles.
  virtual void ResolvePipelines() = 0;
  // The calling thread's command list when parallel recording set one, else the frame's.
  virtual krhi::ICommandList* RecordingTarget() = 0;
  // Created on first use and opened when it is not open.
  virtual krhi::ICommandList* ImmediateCommandList() = 0;
  virtual void Breadcrumb(std::string_view label, std::int64_t value) = 0;
  // The bindless descriptor table every pipeline's global layout indexes.
  virtual krhi::DescriptorTableHandle GlobalTable() = 0;
  // Bindless read index of a buffer handle, 0 when the handle is not live.
  virtual std::uint32_t BufferReadIndex(std::uint32_t handle) = 0;
  virtual krhi::BufferHandle LiveBuffer(std::uint32_t handle) = 0;
  virtual krhi::TextureHandle LiveTexture(std::uint32_t handle) = 0;
  virtual std::uint32_t FrameConstantsBuffer() const = 0;  // the "frame constants" handle
  // The frame target of a framebuffer choice (1 visibility, 0 scene colour; both with depth).
  virtual krhi::RenderTargets Framebuffer(std::uint8_t choice) = 0;
  virtual std::uint32_t RenderWidth() const = 0;
  virtual std::uint32_t RenderHeight() const = 0;
};

class DrawCommands {
 public:
  DrawCommands(krhi::IDevice& device, DrawCommandHost& host) : device_(device), host_(host) {}

  void Dispatch(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                std::uint32_t z);
  void DispatchMesh(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x,
                    std::uint32_t y, std::uint32_t z);
  void DrawIndirect(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t arguments,
                    std::uint32_t offset);
  // Kinds: 0 shader resource, 1 unordered access, 2 indirect argument and shader resource,
  // else common. Not committed here.
  void RequireTextureState(std::uint32_t texture, std::uint8_t kind);
  void DispatchBound(std::uint32_t pipeline, std::span<krhi::ITexture* const> inputs,
                     std::span<krhi::ITexture* const> outputs, std::span<const std::byte> constants,
                     std::uint32_t x, std::uint32_t y, std::uint32_t z);

  // The low-level paths of the scene draws, with their arguments read from `arguments` at
  // byte `offset`; neither marks a breadcrumb (their callers do). Nothing without an open
  // frame, for a pipeline id that is not of the right kind or has no pipeline, or an
  // argument buffer that is not live.
  // A compute dispatch (kind 0; a pending compile is resolved first).
  void DispatchIndirect(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t arguments,
                        std::uint64_t offset);
  // One mesh dispatch of a meshlet pipeline (kind 1) into the thread's scene view when one
  // is active, else into the frame target of the record's framebuffer choice at the render
  // size; an override-only pipeline draws only inside a view.
  void DrawMeshletsIndirect(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t arguments,
                            std::uint64_t offset);

  // Pushes `PassPush` for the pass constants `buffer` (the frame constants of the thread's
  // scene view while one is active); `PassBackend::SetPassConstants` is this.
  void SetPassConstants(krhi::ICommandList& list, std::uint32_t buffer);

  // The state bits a RequireTextureState kind asks for.
  static krhi::ResourceStates TextureStateOf(std::uint8_t kind);

 private:
  bool Find(std::uint32_t id, std::uint8_t kind, PipelineView& out);
  // A kind-0 record with its compute pipeline, a pending compile resolved first.
  bool FindCompute(std::uint32_t id, PipelineView& out);

  krhi::IDevice& device_;
  DrawCommandHost& host_;
};

}  // namespace kemlin::render
