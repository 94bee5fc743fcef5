#pragma once
// The one interface a render module's record callback records a pass through. Resources are
// addressed by the graph names the pass declared; a recorder lives for one callback call.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kemlin::render::pass {

using ResourceName = std::string_view;
using Bytes = std::span<const std::byte>;

struct ViewHandle {
  std::uint32_t index = 0;  // 0: no view
  std::uint32_t reserved = 0;
  friend bool operator==(const ViewHandle&, const ViewHandle&) = default;
};

struct TextureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  friend bool operator==(const TextureSize&, const TextureSize&) = default;
};

struct TextureRegion {
  std::uint32_t mip = 0;
  std::uint32_t firstRow = 0;
  std::uint32_t rowCount = 0;  // 0: to the bottom of the mip
};

struct DrawTargets {
  ResourceName color;
  ResourceName depth;  // empty: no depth target
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;  // 0 (or height 0): the whole target
  std::uint32_t height = 0;
};

struct TexturePixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;  // width x height x 4 bytes, RGBA8, rows packed
};

struct NativeCommandList {
  std::uint8_t api = 0;  // 0 none, 1 Direct3D 12, 2 Vulkan
  void* commandList = nullptr;
};

struct NativeTextureInfo {
  void* resource = nullptr;
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mipLevels = 1;
  std::uint32_t arraySize = 1;
  std::uint8_t allowsUnorderedAccess = 0;
  std::uint8_t usage = 0;
};

struct SceneViewRequest {
  float view[3][4] = {};
  ResourceName albedo;
  ResourceName normal;
  ResourceName emissive;
};

inline constexpr std::size_t kMaxParameterBytes = 256;

class Recorder {
 public:
  virtual ~Recorder() = default;

  virtual ViewHandle ReadTextureMip(ResourceName name, std::uint32_t mip) = 0;
  virtual ViewHandle ReadBuffer(ResourceName name) = 0;
  virtual ViewHandle ReadTexture(ResourceName name) = 0;
  virtual ViewHandle WriteTextureMip(ResourceName name, std::uint32_t mip) = 0;
  virtual ViewHandle WriteBuffer(ResourceName name) = 0;
  virtual ViewHandle WriteTexture(ResourceName name) = 0;
  virtual TextureSize TextureExtent(ResourceName name) = 0;
  virtual std::uint32_t TextureMipCount(ResourceName name) = 0;
  virtual std::uint64_t BufferSize(ResourceName name) = 0;
  virtual bool BufferIsNew(ResourceName name) = 0;
  virtual bool TextureIsNew(ResourceName name) = 0;
  virtual void Dispatch(std::uint32_t pipeline, Bytes parameters, std::uint32_t x,
                        std::uint32_t y, std::uint32_t z) = 0;
  virtual void DispatchIndirect(std::uint32_t pipeline, Bytes parameters, ResourceName arguments,
                                std::uint64_t offset) = 0;
  virtual void DispatchBound(std::uint32_t pipeline, std::span<const ResourceName> reads,
                             std::span<const ResourceName> writes, Bytes parameters,
                             std::uint32_t x, std::uint32_t y, std::uint32_t z) = 0;
  virtual void Draw(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                    std::uint32_t vertices, std::uint32_t instances) = 0;
  virtual void DrawIndirect(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                            ResourceName arguments, std::uint64_t offset) = 0;
  virtual void DrawMeshIndirect(std::uint32_t pipeline, Bytes parameters,
                                const DrawTargets& targets, ResourceName arguments,
                                std::uint64_t offset) = 0;
  virtual void DrawMesh(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                        std::uint32_t groups) = 0;
  virtual void SceneView(const SceneViewRequest& request) = 0;
  virtual void UploadTexture(ResourceName name, Bytes data, std::uint32_t row_pitch,
                             std::uint32_t mip) = 0;
  virtual void UploadBuffer(ResourceName name, Bytes data, std::uint64_t offset) = 0;
  // The bytes copied two frames earlier; empty until the first copy arrives.
  virtual Bytes ReadbackBuffer(ResourceName name, std::uint64_t offset, std::uint64_t size) = 0;
  virtual TexturePixels ReadbackTexture(ResourceName name) = 0;
  virtual void ClearBuffer(ResourceName name, std::uint32_t value) = 0;
  virtual void ClearTextureUint(ResourceName name, std::uint32_t value) = 0;
  virtual void ClearTextureFloat(ResourceName name, float r, float g, float b, float a) = 0;
  virtual void CopyTexture(ResourceName source, TextureRegion source_region,
                           ResourceName destination, TextureRegion destination_region) = 0;
  virtual void CopyBuffer(ResourceName source, ResourceName destination, std::uint64_t size,
                          std::uint64_t source_offset, std::uint64_t destination_offset) = 0;
  virtual NativeCommandList NativeCommands() = 0;
  virtual void ResetState() = 0;
  virtual NativeTextureInfo NativeTexture(ResourceName name) = 0;
};

}  // namespace kemlin::render::pass
