#pragma once
// Builds and executes render graphs in tests (the null renderer never does): a render world
// set up by the Passes module with declared passes, a RenderGraph over a TransientPool on
// krhi's recording device, and one call that builds and executes a frame on the trace path.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/transient_pool.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/pass_state.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render::testing {

class GraphDriver {
 public:
  GraphDriver();
  ~GraphDriver();
  GraphDriver(const GraphDriver&) = delete;
  GraphDriver& operator=(const GraphDriver&) = delete;

  // Adds a pass entity with the declaration and the record callback; the module derives
  // its graph pass, which records through a trace recorder.
  kecs::entity Declare(std::string_view name, const pass::Declaration& declaration,
                       pass::RecordCallback record);

  struct Frame {
    graph::BuildReport report;       // as built: "PassConstantsReset" comes first
    std::vector<std::string> trace;  // lines this frame added
  };
  // Build (tier, async-compute flags) and Execute without a command list.
  Frame Run(std::uint8_t tier = 0, std::uint32_t async_compute = 0);

  kecs::world world;
  krhi::DeviceHandle device;
  graph::TransientPool pool;
  graph::RenderGraph graph;
  pass::CommandTrace trace;     // every line of the frames run so far
  pass::ConstantPool constants;  // the world's states (shared)
  pass::SeenResources seen;
};

}  // namespace kemlin::render::testing
