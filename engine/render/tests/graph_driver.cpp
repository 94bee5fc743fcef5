#include "engine/render/tests/graph_driver.h"

#include <span>
#include <utility>

#include "engine/render/api/services.h"
#include "engine/render/pass/api/passes.h"

namespace kemlin::render::testing {

namespace {

krhi::DeviceHandle MakeDevice() {
  krhi::RecordingDeviceDesc desc;
  desc.features[static_cast<std::size_t>(krhi::Feature::MeshShaders)] = true;
  return krhi::CreateRecordingDevice(desc);
}

}  // namespace

GraphDriver::GraphDriver() : device(MakeDevice()), pool(device.get(), graph::TransientPoolOptions{}) {
  // Derived passes record through the GPU recorder when a frame has a command list.
  world.set(Service{&kernel});
  world.import<pass::Passes>();
  world.set(pass::CommandTrace{});
  constants = *world.get<pass::ConstantPool>();
  seen = *world.get<pass::SeenResources>();
  graph.SetTransientPool(&pool);
  hooks_.beforePass = [](const std::string& name, std::uint64_t, krhi::ICommandList* list) {
    if (list != nullptr) list->BeginMarker("pass " + name);
  };
  hooks_.afterPass = [](const std::string&, std::uint64_t, krhi::ICommandList* list) {
    if (list != nullptr) list->EndMarker();
  };
}

GraphDriver::~GraphDriver() = default;

kecs::entity GraphDriver::Declare(std::string_view name, const pass::Declaration& declaration,
                                  pass::RecordCallback record) {
  kecs::entity e = world.entity(name);
  e.set(declaration);
  e.set(pass::Record{pass::AddRecordCallback(std::move(record))});
  return e;
}

void GraphDriver::Import(std::string_view name, krhi::TextureHandle texture) {
  textures_.emplace_back(std::string(name), std::move(texture));
}

void GraphDriver::Import(std::string_view name, krhi::BufferHandle buffer) {
  buffers_.emplace_back(std::string(name), std::move(buffer));
}

void GraphDriver::BindImports() {
  for (const auto& [name, texture] : textures_) graph.ImportTexture(name, texture);
  for (const auto& [name, buffer] : buffers_) graph.ImportBuffer(name, buffer);
}

GraphDriver::GpuFrame GraphDriver::RunGpu(std::uint8_t tier, std::uint32_t async_compute) {
  BindImports();
  GpuFrame frame;
  frame.report = graph.Build(world, tier, async_compute);
  if (!list_) list_ = device->CreateCommandList({});
  list_->Open();
  const std::size_t before = world.get<pass::CommandTrace>()->lines.size();
  const std::size_t executed_before = Recording().ExecutedText().size();
  graph.Execute(list_.get(), &hooks_);
  list_->Close();
  device->ExecuteCommandLists(std::span(&list_, 1), krhi::QueueType::Graphics);
  frame.executed = Recording().ExecutedText().substr(executed_before);
  const std::vector<std::string>& lines = world.get<pass::CommandTrace>()->lines;
  frame.trace.assign(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
  trace.lines.insert(trace.lines.end(), frame.trace.begin(), frame.trace.end());
  bool inside = false;
  for (const krhi::Command& command : Recording().Commands(*list_)) {
    frame.commands.push_back(krhi::CommandText(command));
    if (command.op == krhi::Op::BeginMarker && command.label.rfind("pass ", 0) == 0) {
      inside = true;
    } else if (command.op == krhi::Op::EndMarker) {
      inside = false;
    } else if (inside) {
      frame.recorded.push_back(frame.commands.back());
    }
  }
  frame.calls = kernel.TakeCalls();
  pool.EndFrame(3);
  return frame;
}

GraphDriver::Frame GraphDriver::Run(std::uint8_t tier, std::uint32_t async_compute) {
  BindImports();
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
