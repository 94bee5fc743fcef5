#pragma once

// Scene captures: the scene drawn from a caller's view (a reflection probe's face, say) into
// three caller targets — albedo, normal, emissive. The scene's own culling and meshlet draw
// run into a private visibility target while the thread's scene-view override points every
// draw and dispatch at the capture; the `meshlet_capture` shader then resolves that target
// into the three. The meshlet scene holds one `SceneCapture` and forwards the pass backend's
// scene view to it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "engine/render/api/frame_constants.h"
#include "engine/render/api/records.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class RendererCore;

// The scene constants block as the capture patches it: its size and the byte offsets of
// the members a capture sets.
namespace capture_block {
inline constexpr std::size_t kBytes = 504;
inline constexpr std::size_t kPhase = 120;
inline constexpr std::size_t kLodErrorPixels = 136;
inline constexpr std::size_t kVisBuffer = 176;
inline constexpr std::size_t kHdrOut = 184;
inline constexpr std::size_t kVirtualTextures = 240;
inline constexpr std::size_t kVirtualTextureBytes = 48;
inline constexpr std::size_t kTileShift = kVirtualTextures + 40;
inline constexpr std::size_t kCaptureNormal = 368;
inline constexpr std::size_t kCaptureEmissive = 376;
inline constexpr std::uint32_t kCapturePhase = 4;
}  // namespace capture_block

using SceneBlockBytes = std::array<std::byte, capture_block::kBytes>;

// A blank scene block: zero but for a level-of-detail error of 1 pixel and a virtual
// texture tile shift of 3.
SceneBlockBytes BlankSceneBlock();

// The bindless indices a capture's scene block names.
struct CaptureIndices {
  std::uint32_t visibility = 0;  // read index of the capture's visibility target
  std::uint32_t albedo = 0;      // write indices of the three targets
  std::uint32_t normal = 0;
  std::uint32_t emissive = 0;
};

// The capture's scene block: a copy of the frame's (a short or empty one leaves the rest
// blank) in the capture phase, with the capture's targets and the current virtual
// textures (kept as they are when not 48 bytes).
SceneBlockBytes CaptureSceneBlock(std::span<const std::byte> frame_block, std::span<const std::byte> virtual_textures,
                                  const CaptureIndices& indices);

// The capture's frame constants: the view record's camera (its 48 bytes are a
// `CameraPose`) over an edge x edge viewport, with the frame's sun, time, frame index and
// sky lighting, exposure 0.25 and `lighting` as the lighting block's index.
FrameConstants CaptureFrameConstants(const float (&view)[3][4], const FrameConstants& frame, std::uint32_t edge,
                                     std::uint32_t lighting);

// What the meshlet scene lends one scene view.
struct SceneViewInputs {
  std::span<const std::byte> scene_block;       // this frame's main scene constants
  std::span<const std::byte> virtual_textures;  // the current `VtContext`
  bool has_instances = false;                   // the scene holds mesh instances
  // Draws the meshlet scene with the given scene-constants buffer (empty: nothing drawn).
  std::function<void(std::uint32_t scene_constants)> draw;
};

class SceneCapture {
 public:
  explicit SceneCapture(RendererCore& core) : core_(core) {}
  ~SceneCapture();
  SceneCapture(const SceneCapture&) = delete;
  SceneCapture& operator=(const SceneCapture&) = delete;

  // Renderer start: the "capture frame", "capture lighting" and "scene capture" constant
  // buffers and the compute pipeline of `code` (none for empty code).
  void CreateCaptureResources(const ShaderBlobPair& code);
  // Makes the visibility and depth targets, their framebuffer and the visibility target's
  // bindless slot for an edge of `edge` texels, unless they are there already; false when
  // there is no framebuffer afterwards (or no slot could be taken).
  bool EnsureCaptureTargets(std::uint32_t edge);

  // The pass backend's scene view. The caller applies the wait rule; `list` is not used:
  // everything records on the thread's recording target. Views recorded by several job
  // workers at once take turns (they share the sized targets).
  void RenderSceneView(krhi::ICommandList* list, const float (&view)[3][4], krhi::ITexture* albedo,
                       krhi::ITexture* normal, krhi::ITexture* emissive, const SceneViewInputs& inputs);

  std::uint32_t FrameBuffer() const { return frame_; }
  std::uint32_t LightingBuffer() const { return lighting_; }
  std::uint32_t SceneBuffer() const { return scene_; }
  std::uint32_t Pipeline() const { return pipeline_; }
  const krhi::TextureHandle& Visibility() const { return visibility_; }
  const krhi::TextureHandle& Depth() const { return depth_; }
  const krhi::RenderTargets& Targets() const { return targets_; }
  // The visibility target's slot in the bindless heap (0: none).
  std::uint32_t VisibilitySlot() const { return slot_; }

 private:
  void ReleaseTargets();

  RendererCore& core_;
  std::mutex view_mutex_;
  std::uint32_t frame_ = 0;
  std::uint32_t lighting_ = 0;
  std::uint32_t scene_ = 0;
  std::uint32_t pipeline_ = 0;
  krhi::TextureHandle visibility_;
  krhi::TextureHandle depth_;
  krhi::RenderTargets targets_;
  bool framebuffer_ = false;
  std::uint32_t slot_ = 0;
};

}  // namespace kemlin::render
