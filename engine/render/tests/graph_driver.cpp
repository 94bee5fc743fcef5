#include "engine/render/tests/graph_driver.h"

#include <array>
#include <memory>
#include <span>
#include <utility>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/pass/api/gpu_recorder.h"
#include "engine/render/pass/api/trace_recorder.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::testing {
namespace {

krhi::Format KrhiFormat(pass::Format format) {
  static constexpr std::array<krhi::Format, 18> kFormats{
      krhi::Format::R8_UINT,     krhi::Format::R32_SINT,          krhi::Format::R32_UINT,
      krhi::Format::R32_FLOAT,   krhi::Format::RGBA8_UNORM,       krhi::Format::RGBA16_FLOAT,
      krhi::Format::RGBA32_FLOAT, krhi::Format::SRGBA8_UNORM,     krhi::Format::BC5_UNORM,
      krhi::Format::BC7_UNORM,   krhi::Format::BC7_UNORM_SRGB,    krhi::Format::R8_UNORM,
      krhi::Format::RG16_FLOAT,  krhi::Format::RG32_FLOAT,        krhi::Format::R16_FLOAT,
      krhi::Format::R16_UINT,    krhi::Format::RG8_UNORM,         krhi::Format::R10G10B10A2_UNORM};
  const auto index = static_cast<std::size_t>(format);
  return index < kFormats.size() ? kFormats[index] : krhi::Format::Unknown;
}

std::uint32_t Accesses(std::uint32_t pass_list) {
  std::uint32_t id = 0;
  for (const pass::ResourceAccess& e : pass::AccessLists::Entries(pass_list))
    graph::ResourceLists::Append(id, {e.name, pass::UsageState(e.usage), e.optional});
  return id;
}

std::uint32_t Textures(std::uint32_t pass_list) {
  std::vector<graph::TextureCreate> out;
  for (const pass::TextureCreate& t : pass::TextureLists::Entries(pass_list)) {
    graph::TextureCreate g{t.name, {}, pass::UsageState(t.usage), t.persistent};
    g.desc.width = t.width;
    g.desc.height = t.height;
    g.desc.depth = t.depth == 0 ? 1 : t.depth;
    g.desc.mip_levels = t.mip_levels;
    g.desc.array_size = t.array_size;
    g.desc.format = KrhiFormat(t.format);
    g.desc.is_render_target = t.render_target != 0;
    g.desc.is_uav = t.usage == pass::Usage::kWrite;
    g.desc.debug_name = std::string(t.name);
    out.push_back(std::move(g));
  }
  return graph::TextureLists::Intern(out);
}

std::uint32_t Buffers(std::uint32_t pass_list) {
  std::vector<graph::BufferCreate> out;
  for (const pass::BufferCreate& b : pass::BufferLists::Entries(pass_list)) {
    graph::BufferCreate g{b.name, {}, pass::UsageState(b.usage), b.persistent};
    g.desc.byte_size = b.byte_size;
    g.desc.struct_stride = b.stride;
    g.desc.can_have_uavs = b.usage == pass::Usage::kWrite;
    g.desc.is_draw_indirect_args = b.indirect_args != 0;
    g.desc.is_constant_buffer = b.constant != 0;
    g.desc.debug_name = std::string(b.name);
    out.push_back(std::move(g));
  }
  return graph::BufferLists::Intern(out);
}

krhi::DeviceHandle MakeDevice() {
  krhi::RecordingDeviceDesc desc;
  desc.features[static_cast<std::size_t>(krhi::Feature::MeshShaders)] = true;
  return krhi::CreateRecordingDevice(desc);
}

}  // namespace

GraphDriver::GraphDriver() : device(MakeDevice()), pool(device.get(), graph::TransientPoolOptions{}) {
  graph::RegisterComponents(world);
  graph.SetTransientPool(&pool);
}

GraphDriver::~GraphDriver() = default;

kecs::entity GraphDriver::Declare(std::string_view name, const pass::Declaration& declaration,
                                  pass::RecordCallback record) {
  kecs::entity e = world.entity(name);
  e.set(graph::RenderPass{declaration.stage, declaration.order});
  e.set(graph::Reads{Accesses(declaration.reads)});
  e.set(graph::Writes{Accesses(declaration.writes)});
  e.set(graph::Creates{Textures(declaration.textures), Buffers(declaration.buffers)});
  if (declaration.side_effect != 0) e.add<graph::SideEffect>();
  if (declaration.async_compute != 0) e.add<graph::AsyncCompute>();
  auto scratch = std::make_shared<pass::RecordScratch>();
  scratch->Reserve(pass::AccessLists::Entries(declaration.reads).size() +
                   pass::AccessLists::Entries(declaration.writes).size() +
                   pass::TextureLists::Entries(declaration.textures).size() +
                   pass::BufferLists::Entries(declaration.buffers).size());
  e.set(graph::PassExecute{graph::AddPassCallback(
      [this, declaration, pass_name = std::string(name), record = std::move(record),
       scratch](const graph::PassContext& context) {
        if (context.commandList != nullptr) {
          pass::RecordGpu(declaration, pass_name, *constants.state, *seen.state, *scratch, context,
                          kernel, record);
        } else {
          pass::RecordTrace(declaration, pass_name, seen.state.get(), &trace, record);
        }
      })});
  return e;
}

void GraphDriver::Import(std::string_view name, krhi::TextureHandle texture) {
  textures_.emplace_back(std::string(name), std::move(texture));
}

void GraphDriver::Import(std::string_view name, krhi::BufferHandle buffer) {
  buffers_.emplace_back(std::string(name), std::move(buffer));
}

GraphDriver::GpuFrame GraphDriver::RunGpu(std::uint8_t tier, std::uint32_t async_compute) {
  for (const auto& [name, texture] : textures_) graph.ImportTexture(name, texture);
  for (const auto& [name, buffer] : buffers_) graph.ImportBuffer(name, buffer);
  GpuFrame frame;
  frame.report = graph.Build(world, tier, async_compute);
  pass::ResetPassState(*constants.state, *seen.state);
  if (!list_) list_ = device->CreateCommandList({});
  list_->Open();
  const std::size_t before = trace.lines.size();
  graph.Execute(list_.get(), nullptr);
  list_->Close();
  device->ExecuteCommandLists(std::span(&list_, 1), krhi::QueueType::Graphics);
  frame.trace.assign(trace.lines.begin() + static_cast<std::ptrdiff_t>(before), trace.lines.end());
  for (const krhi::Command& command : Recording().Commands(*list_)) frame.commands.push_back(krhi::CommandText(command));
  frame.calls = kernel.TakeCalls();
  pool.EndFrame(3);
  return frame;
}

GraphDriver::Frame GraphDriver::Run(std::uint8_t tier, std::uint32_t async_compute) {
  for (const auto& [name, texture] : textures_) graph.ImportTexture(name, texture);
  for (const auto& [name, buffer] : buffers_) graph.ImportBuffer(name, buffer);
  Frame frame;
  frame.report = graph.Build(world, tier, async_compute);
  pass::ResetPassState(*constants.state, *seen.state);
  const std::size_t before = trace.lines.size();
  graph.Execute(nullptr, nullptr);
  frame.trace.assign(trace.lines.begin() + static_cast<std::ptrdiff_t>(before), trace.lines.end());
  pool.EndFrame(3);
  return frame;
}

}  // namespace kemlin::render::testing
