#pragma once
// Builds and executes render graphs in tests (the null renderer never does): a render world
// set up by the Passes module with declared passes, a RenderGraph over a TransientPool on
// krhi's recording device, and one call that builds and executes a frame, on the trace path
// or, with a recording command list, through the GPU recorder against a test kernel renderer
// (the world's renderer service).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/graph/api/graph_resources.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/transient_pool.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/pass_state.h"
#include "engine/render/tests/test_kernel_renderer.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/krhi.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::testing {

class GraphDriver {
 public:
  GraphDriver();
  ~GraphDriver();
  GraphDriver(const GraphDriver&) = delete;
  GraphDriver& operator=(const GraphDriver&) = delete;

  // Adds a pass entity with the declaration and the record callback; the module derives
  // its graph pass, which records through a trace recorder, or through the GPU recorder in
  // a frame with a command list.
  kecs::entity Declare(std::string_view name, const pass::Declaration& declaration,
                       pass::RecordCallback record);

  struct Frame {
    graph::BuildReport report;       // as built: "PassConstantsReset" comes first
    std::vector<std::string> trace;  // lines this frame added
  };
  // Build (tier, async-compute flags) and Execute without a command list.
  Frame Run(std::uint8_t tier = 0, std::uint32_t async_compute = 0);

  struct GpuFrame {
    graph::BuildReport report;
    std::vector<std::string> trace;     // lines this frame added (none from the GPU recorder)
    std::vector<std::string> commands;  // the frame's command list, one command a line
    // What the passes' callbacks recorded: the commands between each pass's markers
    // ("beginMarker (pass <name>)" .. "endMarker"), markers left out, in pass order.
    std::vector<std::string> recorded;
    std::vector<std::string> calls;     // what the kernel renderer was asked to do
    // What the device executed this frame ("submit graphics 1", lists and commands): with
    // parallel recording, the segment lists as well as the frame's list.
    std::string executed;
  };
  // Build, then Execute with an open command list of the recording device and hooks that
  // put a marker around each pass's callback; the list is closed and submitted afterwards
  // (so readbacks see the frame's copies two frames later).
  GpuFrame RunGpu(std::uint8_t tier = 0, std::uint32_t async_compute = 0);

  // Imported by name for every later frame; a later import of the name replaces it.
  void Import(std::string_view name, krhi::TextureHandle texture);
  void Import(std::string_view name, krhi::BufferHandle buffer);

  krhi::RecordingDevice& Recording() { return static_cast<krhi::RecordingDevice&>(*device); }

  kecs::world world;
  krhi::DeviceHandle device;
  graph::TransientPool pool;
  graph::RenderGraph graph;
  pass::CommandTrace trace;     // every line of the frames run so far
  pass::ConstantPool constants;  // the world's states (shared)
  pass::SeenResources seen;
  TestKernelRenderer kernel{*device};

 private:
  void BindImports();

  krhi::CommandListHandle list_;
  graph::PassHooks hooks_;
  std::vector<std::pair<std::string, krhi::TextureHandle>> textures_;
  std::vector<std::pair<std::string, krhi::BufferHandle>> buffers_;
};

}  // namespace kemlin::render::testing
