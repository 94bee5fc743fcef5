#include "engine/render/tests/test_kernel_renderer.h"

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>

namespace kemlin::render::testing {
namespace {

constexpr std::array<std::string_view, 4> kLightingNames{"shadow_atlas", "ambient_occlusion",
                                                         "cloud_shadow", "light_grid"};

std::string Name(const krhi::IResource* object) {
  return object != nullptr ? object->DebugName() : std::string("null");
}

// Indices stand for views: the object's creation number, then which view.
std::uint32_t Index(const krhi::IResource* object, std::uint32_t view) {
  return object != nullptr ? static_cast<std::uint32_t>(object->Id()) * 100 + view : 0;
}

}  // namespace

TestKernelRenderer::TestKernelRenderer(krhi::IDevice& device) : device_(device) {
  info_.gpu_name = "test kernel renderer";
  layout_ = device_.CreateBindingLayout({16, 64});
  descriptors_ = device_.CreateDescriptorTable(layout_);
  pipelines_.emplace_back();  // id 0: none
}

TestKernelRenderer::~TestKernelRenderer() = default;

std::span<const std::string_view> TestKernelRenderer::LightingNames() { return kLightingNames; }

std::uint32_t TestKernelRenderer::AddPipeline(std::string_view name, std::uint8_t kind, bool depth,
                                              std::uint64_t lighting_reads) {
  const std::array<std::byte, 4> code{std::byte{3}, std::byte{2}, std::byte{35}, std::byte{7}};
  const auto shader = [&](krhi::ShaderType type) {
    krhi::ShaderDesc desc;
    desc.type = type;
    desc.debug_name = std::string(name);
    return device_.CreateShader(desc, code);
  };
  PipelineDescription p;
  p.kind = kind;
  p.depth = depth;
  p.lightingReads = lighting_reads;
  p.lightingNames = kLightingNames.data();
  p.lightingNameCount = static_cast<std::uint32_t>(kLightingNames.size());
  if (kind == 1) {
    p.compute = device_.CreateComputePipeline({shader(krhi::ShaderType::Compute), layout_});
  } else {
    krhi::GraphicsPipelineDesc g;
    g.vs = shader(krhi::ShaderType::Vertex);
    g.ps = shader(krhi::ShaderType::Pixel);
    g.layout = layout_;
    p.graphics = device_.CreateGraphicsPipeline(g);
    if (kind == 3) {
      krhi::MeshletPipelineDesc m;
      m.ms = shader(krhi::ShaderType::Mesh);
      m.ps = g.ps;
      m.layout = layout_;
      p.meshlet = device_.CreateMeshletPipeline(m);
    }
  }
  pipelines_.push_back(std::move(p));
  return static_cast<std::uint32_t>(pipelines_.size() - 1);
}

std::uint32_t TestKernelRenderer::AddComputePipeline(std::string_view name, std::uint64_t lighting_reads) {
  return AddPipeline(name, 1, false, lighting_reads);
}
std::uint32_t TestKernelRenderer::AddRasterPipeline(std::string_view name, bool depth,
                                                    std::uint64_t lighting_reads) {
  return AddPipeline(name, 2, depth, lighting_reads);
}
std::uint32_t TestKernelRenderer::AddMeshPipeline(std::string_view name, bool depth, std::uint64_t lighting_reads) {
  return AddPipeline(name, 3, depth, lighting_reads);
}

std::vector<std::string> TestKernelRenderer::TakeCalls() {
  const std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

std::vector<std::byte> TestKernelRenderer::Constants(std::uint32_t handle) const {
  const std::lock_guard lock(mutex_);
  return handle != 0 && handle <= constants_.size() ? constants_[handle - 1] : std::vector<std::byte>{};
}

std::size_t TestKernelRenderer::BufferCount() const {
  const std::lock_guard lock(mutex_);
  return buffers_.size();
}

void TestKernelRenderer::Log(std::string line) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

std::uint32_t TestKernelRenderer::TextureMipReadIndex(krhi::ITexture* texture, std::uint32_t mip) {
  if (texture == nullptr || mip >= texture->Desc().mip_levels) return 0;
  return Index(texture, 10 + mip);
}
std::uint32_t TestKernelRenderer::BufferViewReadIndex(krhi::IBuffer* buffer) { return Index(buffer, 1); }
std::uint32_t TestKernelRenderer::TextureViewReadIndex(krhi::ITexture* texture) { return Index(texture, 1); }
std::uint32_t TestKernelRenderer::TextureMipWriteIndex(krhi::ITexture* texture, std::uint32_t mip) {
  if (texture == nullptr || mip >= texture->Desc().mip_levels) return 0;
  return Index(texture, 50 + mip);
}
std::uint32_t TestKernelRenderer::BufferViewWriteIndex(krhi::IBuffer* buffer) { return Index(buffer, 2); }
std::uint32_t TestKernelRenderer::TextureViewWriteIndex(krhi::ITexture* texture) { return Index(texture, 2); }

void TestKernelRenderer::DispatchBound(std::uint32_t pipeline, std::span<krhi::ITexture* const> reads,
                                       std::span<krhi::ITexture* const> writes,
                                       std::span<const std::byte> constants, std::uint32_t x,
                                       std::uint32_t y, std::uint32_t z) {
  std::string line = "bound dispatch " + std::to_string(pipeline) + " [" + std::to_string(constants.size()) +
                     " bytes] " + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z) + ":";
  for (krhi::ITexture* t : reads) line += " " + Name(t);
  line += " ->";
  for (krhi::ITexture* t : writes) line += " " + Name(t);
  Log(std::move(line));
}

PipelineDescription TestKernelRenderer::PipelineInfo(std::uint32_t pipeline) {
  return pipeline < pipelines_.size() ? pipelines_[pipeline] : PipelineDescription{};
}

void TestKernelRenderer::SetPassConstants(krhi::ICommandList* list, std::uint32_t buffer) {
  const std::array<std::uint32_t, 4> push{1, 0, BufferReadIndex(buffer), 0};
  list->SetPushConstants(std::as_bytes(std::span(push)));
}

krhi::RenderTargets TestKernelRenderer::Framebuffer(krhi::ITexture* color, krhi::ITexture* depth) {
  if (!framebuffers_ || color == nullptr) return {};
  krhi::RenderTargets targets;
  targets.colors.push_back(krhi::TextureHandle(krhi::TextureHandle(), color));
  if (depth != nullptr) targets.depth = krhi::TextureHandle(krhi::TextureHandle(), depth);
  return targets;
}

void TestKernelRenderer::RenderSceneView(krhi::ICommandList*, const float (&view)[3][4], krhi::ITexture* albedo,
                                         krhi::ITexture* normal, krhi::ITexture* emissive) {
  Log("scene view from (" + std::to_string(view[0][3]) + ") -> " + Name(albedo) + ", " + Name(normal) + ", " +
      Name(emissive));
}

void TestKernelRenderer::Breadcrumb(std::string_view label, std::int64_t value) {
  Log(value < 0 ? std::string(label) : std::string(label) + " " + std::to_string(value));
}

std::uint32_t TestKernelRenderer::CreateBuffer(const BufferDesc& desc) {
  krhi::BufferDesc d;
  d.byte_size = desc.byte_size;
  d.struct_stride = desc.stride;
  d.debug_name = std::string(desc.name);
  d.is_constant_buffer = true;
  krhi::BufferHandle buffer = device_.CreateBuffer(d);
  if (!buffer) return 0;
  const std::lock_guard lock(mutex_);
  buffers_.push_back(std::move(buffer));
  constants_.emplace_back();
  calls_.push_back("create buffer " + std::to_string(buffers_.size()) + " '" + std::string(desc.name) + "'");
  return static_cast<std::uint32_t>(buffers_.size());
}

void TestKernelRenderer::UploadBuffer(std::uint32_t buffer, std::span<const std::byte> bytes,
                                      std::uint64_t byte_offset) {
  const std::lock_guard lock(mutex_);
  if (buffer == 0 || buffer > constants_.size()) return;
  std::vector<std::byte>& stored = constants_[buffer - 1];
  if (stored.size() < byte_offset + bytes.size()) stored.resize(byte_offset + bytes.size());
  std::memcpy(stored.data() + byte_offset, bytes.data(), bytes.size());
  calls_.push_back("write buffer " + std::to_string(buffer) + " " + std::to_string(bytes.size()) + " bytes at " +
                   std::to_string(byte_offset));
}

}  // namespace kemlin::render::testing
