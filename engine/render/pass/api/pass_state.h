#pragma once
// What the recorders share across passes and frames of one render world: the pooled
// parameter buffers, the resources each pass has seen, and the command trace.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace krhi {
class IResource;
class IBuffer;
class ITexture;
}
namespace kemlin::render {
class GpuDevice;
}

namespace kemlin::render::pass {

// One key per (pass, resource) pair; the tables keep only the key.
std::uint64_t SeenResourcesKey(std::string_view pass, std::string_view resource);

struct ConstantPool {
  struct State {
    std::mutex mutex;
    std::vector<std::uint32_t> buffers;  // 256-byte buffers in creation order; never shrinks
    std::uint64_t used = 0;

    // The next buffer of this frame, made ("pass constants <n>") when the frame needs more
    // than any earlier one.
    std::uint32_t Acquire(GpuDevice& device);
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

struct SeenResources {
  // An object is known by its address and its device's creation number, which the device
  // never hands out twice, so a new object at a freed object's address still differs.
  struct Seen {
    const krhi::IResource* resource = nullptr;
    std::uint64_t resourceId = 0;
    std::uint64_t lastSeen = 0;
  };
  // A ring of three CPU-readable copies: the copy of frame F is read in frame F + 2.
  struct BufferReadback {
    std::array<std::shared_ptr<krhi::IBuffer>, 3> staging;
    std::array<std::uint64_t, 3> stamps{};  // frame of the copy + 1; 0: none pending
    std::vector<std::byte> data;
    std::uint64_t size = 0;
    std::uint64_t lastSeen = 0;
  };
  struct TextureReadback {
    std::array<std::shared_ptr<krhi::ITexture>, 3> staging;
    std::array<std::uint64_t, 3> stamps{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t format = 0;  // krhi::Format
    std::vector<std::byte> pixels;  // RGBA8, rows packed
    std::uint64_t lastSeen = 0;
  };
  struct State {
    std::mutex mutex;
    std::uint64_t frame = 0;
    std::unordered_map<std::uint64_t, Seen> resources;
    // Entries are used outside the mutex by the one pass whose name is in the key; the
    // node-based maps keep them in place while other passes insert.
    std::unordered_map<std::uint64_t, BufferReadback> bufferReadbacks;
    std::unordered_map<std::uint64_t, TextureReadback> textureReadbacks;

    // True when the pair is new or last held another object; keeps `object`.
    bool Note(std::string_view pass, std::string_view resource, const krhi::IResource* object);
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

// Lines of the commands trace recorders would have issued; whoever appends serialises.
struct CommandTrace {
  std::vector<std::string> lines;
};

// Start of a frame's graph: constant buffers are handed out from the first again, and
// entries not seen for nine frames are dropped.
void ResetPassState(ConstantPool::State& constants, SeenResources::State& seen);

}  // namespace kemlin::render::pass
