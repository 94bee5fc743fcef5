#pragma once
// What the recorders share across passes and frames of one render world: the pooled
// parameter buffers, the resources each pass has seen, and the command trace.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace krhi {
class IResource;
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
  struct Seen {
    std::shared_ptr<krhi::IResource> resource;
    std::uint64_t lastSeen = 0;
  };
  struct State {
    std::mutex mutex;
    std::uint64_t frame = 0;
    std::unordered_map<std::uint64_t, Seen> resources;

    // True when the pair is new or last held another object; keeps `object`.
    bool Note(std::string_view pass, std::string_view resource,
              std::shared_ptr<krhi::IResource> object);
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
