#pragma once
// What the build plans for each kept pass and what a pass callback receives.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krhi {
class ICommandList;
class ITexture;
class IBuffer;
}  // namespace krhi

namespace kemlin::render::graph {

enum class QueueOp : std::uint8_t {
  kSubmitGraphics = 0,
  kSubmitCompute = 1,
  kGraphicsWaitsCompute = 2,
  kComputeWaitsGraphics = 3,
};

struct ResolvedTexture {
  std::string_view name;
  krhi::ITexture* texture = nullptr;
};
struct ResolvedBuffer {
  std::string_view name;
  krhi::IBuffer* buffer = nullptr;
};
struct PassResources {
  std::vector<ResolvedTexture> textures;
  std::vector<ResolvedBuffer> buffers;
};

// The pass's bound object of that name, null when none is bound (or no resources are
// given). The graph keeps it alive while the pass records; code that needs a handle
// borrows it (krhi::Borrow).
inline krhi::ITexture* FindTexture(const PassResources* resources, std::string_view name) {
  if (resources == nullptr) return nullptr;
  for (const ResolvedTexture& texture : resources->textures) {
    if (texture.name == name && texture.texture != nullptr) return texture.texture;
  }
  return nullptr;
}
inline krhi::IBuffer* FindBuffer(const PassResources* resources, std::string_view name) {
  if (resources == nullptr) return nullptr;
  for (const ResolvedBuffer& buffer : resources->buffers) {
    if (buffer.name == name && buffer.buffer != nullptr) return buffer.buffer;
  }
  return nullptr;
}

struct PassContext {
  krhi::ICommandList* commandList = nullptr;  // null when the frame runs without a GPU
  const PassResources* resources = nullptr;
};

namespace detail {

// Shared by the build's planning entry and the pass's callable; replaced by every rebuild.
struct PassPlan {
  std::uint8_t async = 0;
  std::vector<std::uint8_t> ops;  // QueueOp codes run before the pass records
  std::int32_t segment = -1;
  std::uint8_t parallelRecord = 0;
};

}  // namespace detail
}  // namespace kemlin::render::graph
