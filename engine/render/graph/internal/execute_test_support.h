#pragma once
// Graphs for the execution tests: pass entities whose callbacks mark the list they record
// into with their name and log that they ran, on krhi's recording device.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/graph_resources.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/transient_pool.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::graph::testing {

struct Access {
  const char* name;
  std::uint32_t state;
};

inline std::uint32_t Accesses(std::initializer_list<Access> entries) {
  std::uint32_t id = 0;
  for (const Access& a : entries) ResourceLists::Append(id, {a.name, a.state, 0});
  return id;
}

inline krhi::TextureDesc TextureOf(krhi::Format format, bool render_target, bool uav,
                                   std::uint32_t size = 64) {
  krhi::TextureDesc desc;
  desc.width = size;
  desc.height = size;
  desc.format = format;
  desc.is_render_target = render_target;
  desc.is_uav = uav;
  return desc;
}

inline std::uint32_t CreatesTexture(const char* name, const krhi::TextureDesc& desc,
                                    std::uint32_t state) {
  TextureCreate t{name, desc, state, 0};
  t.desc.debug_name = name;
  return TextureLists::Intern(std::span(&t, 1));
}

inline std::uint32_t CreatesBuffer(const char* name, std::uint64_t bytes, bool uav,
                                   std::uint32_t state) {
  BufferCreate b{name, {}, state, 0};
  b.desc.byte_size = bytes;
  b.desc.can_have_uavs = uav;
  b.desc.debug_name = name;
  return BufferLists::Intern(std::span(&b, 1));
}

inline krhi::RecordingDeviceDesc WithComputeQueue() {
  krhi::RecordingDeviceDesc desc;
  desc.features[static_cast<std::size_t>(krhi::Feature::ComputeQueue)] = true;
  return desc;
}

class GraphFixture {
 public:
  GraphFixture() { RegisterComponents(world); }

  // The callback marks the list with the pass name and logs the name.
  kecs::entity Pass(const char* name, std::int16_t order, std::uint32_t reads, std::uint32_t writes,
                    std::uint32_t textures = 0, std::uint32_t buffers = 0) {
    kecs::entity e = world.entity(name);
    e.set(RenderPass{1, order});
    e.set(Reads{reads});
    e.set(Writes{writes});
    e.set(Creates{textures, buffers});
    e.set(PassExecute{AddPassCallback([this, pass = std::string(name)](const PassContext& c) {
      if (c.commandList != nullptr) {
        c.commandList->BeginMarker(pass);
        c.commandList->EndMarker();
      }
      std::lock_guard hold(log_mutex);
      log.push_back(pass);
    })});
    return e;
  }

  // What the device executed since the last call.
  std::string Executed(const krhi::RecordingDevice& device) {
    const std::string all = device.ExecutedText();
    std::string fresh = all.substr(std::min(seen, all.size()));
    seen = all.size();
    return fresh;
  }

  kecs::world world;
  RenderGraph graph;
  std::mutex log_mutex;
  std::vector<std::string> log;
  std::size_t seen = 0;
};

}  // namespace kemlin::render::graph::testing
