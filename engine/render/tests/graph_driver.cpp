#include "engine/render/tests/graph_driver.h"

#include <utility>

#include "engine/render/pass/api/passes.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::testing {

GraphDriver::GraphDriver()
    : device(krhi::CreateRecordingDevice()), pool(device.get(), graph::TransientPoolOptions{}) {
  world.import<pass::Passes>();
  world.set(pass::CommandTrace{});
  constants = *world.get<pass::ConstantPool>();
  seen = *world.get<pass::SeenResources>();
  graph.SetTransientPool(&pool);
}

GraphDriver::~GraphDriver() = default;

kecs::entity GraphDriver::Declare(std::string_view name, const pass::Declaration& declaration,
                                  pass::RecordCallback record) {
  kecs::entity e = world.entity(name);
  e.set(declaration);
  e.set(pass::Record{pass::AddRecordCallback(std::move(record))});
  return e;
}

GraphDriver::Frame GraphDriver::Run(std::uint8_t tier, std::uint32_t async_compute) {
  Frame frame;
  frame.report = graph.Build(world, tier, async_compute);
  const std::size_t before = world.get<pass::CommandTrace>()->lines.size();
  graph.Execute(nullptr, nullptr);
  const std::vector<std::string>& lines = world.get<pass::CommandTrace>()->lines;
  frame.trace.assign(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
  trace.lines.insert(trace.lines.end(), frame.trace.begin(), frame.trace.end());
  pool.EndFrame(3);
  return frame;
}

}  // namespace kemlin::render::testing
