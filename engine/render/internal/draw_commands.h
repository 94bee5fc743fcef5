#pragma once

// The recording operations passes call on the renderer's own pipelines: Dispatch,
// DispatchMesh, DrawIndirect, RequireTextureState and DispatchBound. Each records on the
// calling thread's command list (or the frame's), marks a GPU breadcrumb, binds the global
// bindings and pushes `PassPush`. The renderer applies its wait rule before calling in.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/render/internal/global_bindings.h"
#include "engine/render/internal/pipeline_table.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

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

// Per-thread recording state: the graph's parallel recording sets the list a job worker
// records on; scene views set the override.
krhi::ICommandList* ThreadCommandList();
void SetThreadCommandList(krhi::ICommandList* list);
SceneViewOverride& ThreadSceneViewOverride();
std::uint8_t ThreadFramebufferChoice();

// What the renderer lends the commands.
class DrawCommandHost {
 public:
  virtual ~DrawCommandHost() = default;
  virtual bool FrameOpen() const = 0;
  virtual bool DeviceLost() const = 0;
  virtual krhi::ICommandList* FrameCommandList() = 0;
  // Created on first use and opened when it is not open.
  virtual krhi::ICommandList* ImmediateCommandList() = 0;
  virtual void Breadcrumb(std::string_view label, std::int64_t value) = 0;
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

// The render size without an override: max(1, floor(side * s + 0.5)), s clamped to [0.25, 1];
// an override with both values above 0 wins.
std::uint32_t ScaledSide(std::uint32_t back_buffer_side, float resolution_scale);

class DrawCommands {
 public:
  DrawCommands(krhi::IDevice& device, DrawCommandHost& host, PipelineTable& pipelines,
               const GlobalBindings& bindings)
      : device_(device), host_(host), pipelines_(pipelines), bindings_(bindings) {}

  void Dispatch(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                std::uint32_t z);
  void DispatchMesh(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x,
                    std::uint32_t y, std::uint32_t z);
  void DrawIndirect(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t arguments,
                    std::uint32_t offset);
  // Kinds: 0 shader resource, 1 unordered access, 2 indirect argument and shader resource,
  // else common. Not committed here.
  void RequireTextureState(std::uint32_t texture, std::uint8_t kind);
  void DispatchBound(std::uint32_t pipeline, std::span<const krhi::TextureHandle> inputs,
                     std::span<const krhi::TextureHandle> outputs,
                     std::span<const std::byte> constants, std::uint32_t x, std::uint32_t y,
                     std::uint32_t z);

  // The state bits a RequireTextureState kind asks for.
  static krhi::ResourceStates TextureStateOf(std::uint8_t kind);

 private:
  krhi::ICommandList* Target();
  void Push(krhi::ICommandList& list, std::uint32_t constants);
  const PipelineRecord* Record(std::uint32_t id, PipelineKind kind) const;

  krhi::IDevice& device_;
  DrawCommandHost& host_;
  PipelineTable& pipelines_;
  const GlobalBindings& bindings_;
};

}  // namespace kemlin::render
