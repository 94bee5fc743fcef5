// The recording device. Objects keep their descriptions; command lists keep their calls as
// `Command` records and track resource states as a GPU backend would, so the barriers they
// record are the ones a real list would issue.

#include "libs/krhi/api/recording.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace krhi {
namespace {

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

class RecordingDeviceImpl;

// Common object plumbing: every object knows its device, kind, number and name.
template <class Interface>
class Object : public Interface {
 public:
  Object(std::shared_ptr<RecordingDeviceImpl> device, ObjectType type, std::uint64_t id, std::string name)
      : device_(std::move(device)), type_(type), id_(id), name_(std::move(name)) {}
  ~Object() override;
  ObjectType Type() const override { return type_; }
  std::uint64_t Id() const override { return id_; }
  const std::string& DebugName() const override { return name_; }
  RecordingDeviceImpl* device() const { return device_.get(); }

 private:
  // Objects keep their device alive, so a handle may outlive every other owner of it.
  std::shared_ptr<RecordingDeviceImpl> device_;
  ObjectType type_;
  std::uint64_t id_;
  std::string name_;
};

class Heap final : public Object<IHeap> {
 public:
  using Object::Object;
  const HeapDesc& Desc() const override { return desc; }
  HeapDesc desc;
};

class Buffer final : public Object<IBuffer> {
 public:
  using Object::Object;
  const BufferDesc& Desc() const override { return desc; }
  std::uint64_t GpuAddress() const override { return address; }
  BufferDesc desc;
  std::uint64_t address = 0;
  std::vector<std::byte> contents;
  HeapHandle heap;  // placed buffers
  std::uint64_t heap_offset = 0;
  std::uint32_t map_count = 0;
};

class Texture final : public Object<ITexture> {
 public:
  using Object::Object;
  const TextureDesc& Desc() const override { return desc; }
  TextureDesc desc;
  HeapHandle heap;
  std::uint64_t heap_offset = 0;
  // One byte list per subresource (slice * mips + mip), rows packed; made zero on first use.
  std::vector<std::vector<std::byte>> contents;
  std::uint32_t map_count = 0;
};

// The shape of one mip in blocks: bytes per packed row, rows, depth slices.
struct MipShape {
  std::uint32_t width = 0;  // texels
  std::uint32_t height = 0;
  std::uint32_t depth = 1;
  std::uint64_t row_bytes = 0;
  std::uint32_t rows = 0;  // block rows
  std::uint32_t block = 1;
  std::uint32_t block_bytes = 0;
  std::uint64_t Bytes() const { return row_bytes * rows * depth; }
};

MipShape ShapeOf(const TextureDesc& desc, std::uint32_t mip) {
  const FormatInfo info = GetFormatInfo(desc.format);
  MipShape shape;
  shape.width = std::max<std::uint32_t>(1, mip < 32 ? desc.width >> mip : 0);
  shape.height = std::max<std::uint32_t>(1, mip < 32 ? desc.height >> mip : 0);
  shape.depth = desc.dimension == TextureDimension::Texture3D ? std::max<std::uint32_t>(1, mip < 32 ? desc.depth >> mip : 0) : 1;
  shape.block = std::max<std::uint32_t>(1, info.block_size);
  shape.block_bytes = info.bytes_per_block;
  shape.row_bytes = std::uint64_t{(shape.width + shape.block - 1) / shape.block} * info.bytes_per_block;
  shape.rows = (shape.height + shape.block - 1) / shape.block;
  return shape;
}

// The subresource's bytes, or null when the texture has no such subresource.
std::vector<std::byte>* SubresourceBytes(Texture& texture, std::uint32_t mip, std::uint32_t slice) {
  const TextureDesc& desc = texture.desc;
  const std::uint32_t slices = desc.dimension == TextureDimension::Texture3D ? 1 : desc.array_size;
  if (mip >= desc.mip_levels || slice >= slices) return nullptr;
  if (texture.contents.empty()) texture.contents.resize(std::size_t{desc.mip_levels} * slices);
  std::vector<std::byte>& bytes = texture.contents[std::size_t{slice} * desc.mip_levels + mip];
  if (bytes.empty()) bytes.resize(ShapeOf(desc, mip).Bytes());
  return &bytes;
}

std::uint16_t HalfBits(float value) {
  std::uint32_t f = 0;
  std::memcpy(&f, &value, 4);
  const std::uint32_t sign = (f >> 16) & 0x8000u;
  const std::int32_t exponent = static_cast<std::int32_t>((f >> 23) & 0xFF) - 127 + 15;
  std::uint32_t mantissa = f & 0x7FFFFFu;
  if (((f >> 23) & 0xFF) == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0));
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (exponent <= 0) {
    if (exponent < -10) return static_cast<std::uint16_t>(sign);
    mantissa |= 0x800000u;
    const std::uint32_t shift = static_cast<std::uint32_t>(14 - exponent);
    std::uint32_t half = mantissa >> shift;
    if ((mantissa >> (shift - 1)) & 1u) ++half;  // round half up
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  if (mantissa & 0x1000u) ++half;  // round half up; a carry moves into the exponent
  return static_cast<std::uint16_t>(half);
}

std::uint32_t Unorm(float value, float max) {
  const float v = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
  return static_cast<std::uint32_t>(v * max + 0.5f);
}

float SrgbEncode(float c) {
  const float v = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// One texel of `format` holding the colour (or, for integer formats, the values as integers);
// empty for formats a clear does not fill here (compressed, depth-stencil).
std::vector<std::byte> EncodeTexel(Format format, std::array<float, 4> c, bool integer, std::uint32_t value) {
  std::vector<std::byte> out;
  auto put = [&out](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::byte*>(p);
    out.insert(out.end(), b, b + n);
  };
  auto u8 = [&](std::uint32_t v) { const auto b = static_cast<std::uint8_t>(v); put(&b, 1); };
  auto u16 = [&](std::uint32_t v) { const auto b = static_cast<std::uint16_t>(v); put(&b, 2); };
  auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  auto f32 = [&](float v) { put(&v, 4); };
  auto h16 = [&](float v) { u16(HalfBits(v)); };
  const auto as_int = [&](int i) { return integer ? value : static_cast<std::uint32_t>(c[static_cast<std::size_t>(i)]); };
  const auto as_float = [&](int i) { return integer ? static_cast<float>(value) : c[static_cast<std::size_t>(i)]; };
  switch (format) {
    case Format::R8_UINT: u8(as_int(0)); break;
    case Format::R16_UINT: u16(as_int(0)); break;
    case Format::R32_UINT:
    case Format::R32_SINT: u32(as_int(0)); break;
    case Format::R8_UNORM: u8(Unorm(as_float(0), 255.0f)); break;
    case Format::RG8_UNORM: for (int i = 0; i < 2; ++i) u8(Unorm(as_float(i), 255.0f)); break;
    case Format::RGBA8_UNORM: for (int i = 0; i < 4; ++i) u8(Unorm(as_float(i), 255.0f)); break;
    case Format::SRGBA8_UNORM:
      for (int i = 0; i < 3; ++i) u8(Unorm(SrgbEncode(as_float(i)), 255.0f));
      u8(Unorm(as_float(3), 255.0f));
      break;
    case Format::BGRA8_UNORM:
      for (int i : {2, 1, 0, 3}) u8(Unorm(as_float(i), 255.0f));
      break;
    case Format::SBGRA8_UNORM:
      for (int i : {2, 1, 0}) u8(Unorm(SrgbEncode(as_float(i)), 255.0f));
      u8(Unorm(as_float(3), 255.0f));
      break;
    case Format::R10G10B10A2_UNORM:
      u32(Unorm(as_float(0), 1023.0f) | Unorm(as_float(1), 1023.0f) << 10 | Unorm(as_float(2), 1023.0f) << 20 |
          Unorm(as_float(3), 3.0f) << 30);
      break;
    case Format::R16_FLOAT: h16(as_float(0)); break;
    case Format::RG16_FLOAT: for (int i = 0; i < 2; ++i) h16(as_float(i)); break;
    case Format::RGBA16_FLOAT: for (int i = 0; i < 4; ++i) h16(as_float(i)); break;
    case Format::R32_FLOAT:
    case Format::D32: f32(as_float(0)); break;
    case Format::RG32_FLOAT: for (int i = 0; i < 2; ++i) f32(as_float(i)); break;
    case Format::RGBA32_FLOAT: for (int i = 0; i < 4; ++i) f32(as_float(i)); break;
    default: break;
  }
  return out;
}

// The box a slice covers inside its mip, clipped to the mip.
struct Box {
  std::uint32_t x = 0, y = 0, z = 0, width = 0, height = 0, depth = 0;
};
Box Resolve(const TextureSlice& slice, const MipShape& shape) {
  Box box;
  box.x = std::min(slice.x, shape.width);
  box.y = std::min(slice.y, shape.height);
  box.z = std::min(slice.z, shape.depth);
  box.width = std::min(slice.width == TextureSlice::kWhole ? shape.width : slice.width, shape.width - box.x);
  box.height = std::min(slice.height == TextureSlice::kWhole ? shape.height : slice.height, shape.height - box.y);
  box.depth = std::min(slice.depth == TextureSlice::kWhole ? shape.depth : slice.depth, shape.depth - box.z);
  return box;
}

class Sampler final : public Object<ISampler> {
 public:
  using Object::Object;
  const SamplerDesc& Desc() const override { return desc; }
  SamplerDesc desc;
};

class Shader final : public Object<IShader> {
 public:
  using Object::Object;
  const ShaderDesc& Desc() const override { return desc; }
  std::span<const std::byte> Bytecode() const override { return code; }
  ShaderDesc desc;
  std::vector<std::byte> code;
};

class BindingLayout final : public Object<IBindingLayout> {
 public:
  using Object::Object;
  const BindingLayoutDesc& Desc() const override { return desc; }
  BindingLayoutDesc desc;
};

class DescriptorTable final : public Object<IDescriptorTable> {
 public:
  using Object::Object;
  std::uint32_t Capacity() const override { return static_cast<std::uint32_t>(entries.size()); }
  std::vector<DescriptorItem> entries;
};

class ComputePipeline final : public Object<IComputePipeline> {
 public:
  using Object::Object;
  const ComputePipelineDesc& Desc() const override { return desc; }
  ComputePipelineDesc desc;
};
class GraphicsPipeline final : public Object<IGraphicsPipeline> {
 public:
  using Object::Object;
  const GraphicsPipelineDesc& Desc() const override { return desc; }
  GraphicsPipelineDesc desc;
};
class MeshletPipeline final : public Object<IMeshletPipeline> {
 public:
  using Object::Object;
  const MeshletPipelineDesc& Desc() const override { return desc; }
  MeshletPipelineDesc desc;
};

class EventQuery final : public Object<IEventQuery> {
 public:
  using Object::Object;
  bool set = false;
};
class TimerQuery final : public Object<ITimerQuery> {
 public:
  using Object::Object;
  bool begun = false;
  bool ended = false;
  bool resolved = false;
};
class AccelStruct final : public Object<IAccelStruct> {
 public:
  using Object::Object;
  const AccelStructDesc& Desc() const override { return desc; }
  AccelStructDesc desc;
};

ObjectRef Ref(const IResource& resource) { return {resource.Type(), resource.Id(), resource.DebugName()}; }

std::string RefText(const ObjectRef& ref) {
  std::string text = std::string(ObjectTypeName(ref.type)) + "#" + std::to_string(ref.id);
  if (!ref.name.empty()) text += " '" + ref.name + "'";
  return text;
}

// The state a list tracks for one resource; textures keep one state per subresource.
struct Tracked {
  std::vector<ResourceStates> states;  // buffers: one entry
  bool permanent = false;
  bool uav_barriers = true;
  bool keep_initial = false;
  ResourceStates initial = ResourceStates::Unknown;
  std::shared_ptr<IResource> resource;  // kept alive until the list is reopened
  std::uint32_t mips = 1;
};

class CommandList final : public Object<ICommandList> {
 public:
  CommandList(std::shared_ptr<RecordingDeviceImpl> device, std::uint64_t id, const CommandListParameters& params)
      : Object(std::move(device), ObjectType::CommandList, id, ""), params_(params) {}

  const CommandListParameters& Parameters() const override { return params_; }
  IDevice* GetDevice() const override;
  void Open() override;
  void Close() override;
  void ClearState() override {
    if (!Recording("clearState")) return;
    compute_ = {};
    graphics_ = {};
    meshlet_ = {};
    Record({Op::ClearState});
  }

  void ClearTextureFloat(const TextureHandle& texture, TextureSubresourceSet subresources,
                         std::array<float, 4> color) override {
    if (!Recording("clearTextureFloat") || !Check(texture, "clearTextureFloat")) return;
    Require(texture, subresources, texture->Desc().is_render_target ? ResourceStates::RenderTarget
                                                                    : ResourceStates::UnorderedAccess);
    CommitBarriers();
    Command command{Op::ClearTextureFloat, {Ref(*texture)}};
    command.label = SubresourceText(texture->Desc(), subresources);
    for (float c : color) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &c, 4);
      command.values.push_back(bits);
    }
    Record(std::move(command));
    Effect effect{Op::ClearTextureFloat};
    effect.texture = texture;
    effect.set = subresources;
    effect.data = EncodeTexel(texture->Desc().format, color, false, 0);
    effects_.push_back(std::move(effect));
  }
  void ClearTextureUInt(const TextureHandle& texture, TextureSubresourceSet subresources,
                        std::uint32_t value) override {
    if (!Recording("clearTextureUInt") || !Check(texture, "clearTextureUInt")) return;
    Require(texture, subresources, texture->Desc().is_render_target ? ResourceStates::RenderTarget
                                                                    : ResourceStates::UnorderedAccess);
    CommitBarriers();
    Command command{Op::ClearTextureUInt, {Ref(*texture)}, {value}};
    command.label = SubresourceText(texture->Desc(), subresources);
    Record(std::move(command));
    Effect effect{Op::ClearTextureUInt};
    effect.texture = texture;
    effect.set = subresources;
    effect.data = EncodeTexel(texture->Desc().format, {}, true, value);
    effects_.push_back(std::move(effect));
  }
  void ClearDepthStencilTexture(const TextureHandle& texture, TextureSubresourceSet subresources, float depth,
                                std::uint8_t stencil) override {
    if (!Recording("clearDepthStencilTexture") || !Check(texture, "clearDepthStencilTexture")) return;
    Require(texture, subresources, ResourceStates::DepthWrite);
    CommitBarriers();
    std::uint32_t bits = 0;
    std::memcpy(&bits, &depth, 4);
    Command command{Op::ClearDepthStencil, {Ref(*texture)}, {bits, stencil}};
    command.label = SubresourceText(texture->Desc(), subresources);
    Record(std::move(command));
    if (texture->Desc().format == Format::D32) {
      Effect effect{Op::ClearDepthStencil};
      effect.texture = texture;
      effect.set = subresources;
      effect.data = EncodeTexel(Format::D32, {depth, 0, 0, 0}, false, 0);
      effects_.push_back(std::move(effect));
    }
  }
  void CopyTexture(const TextureHandle& dest, const TextureSlice& dest_slice, const TextureHandle& source,
                   const TextureSlice& source_slice) override {
    if (!Recording("copyTexture") || !Check(dest, "copyTexture") || !Check(source, "copyTexture")) return;
    Require(dest, {dest_slice.mip_level, 1, dest_slice.array_slice, 1}, ResourceStates::CopyDest);
    Require(source, {source_slice.mip_level, 1, source_slice.array_slice, 1}, ResourceStates::CopySource);
    CommitBarriers();
    Command command{Op::CopyTexture, {Ref(*dest), Ref(*source)}};
    command.label = SliceText(dest->Desc(), dest_slice) + " <- " + SliceText(source->Desc(), source_slice);
    Record(std::move(command));
    Effect effect{Op::CopyTexture};
    effect.texture = dest;
    effect.texture_source = source;
    effect.slice = dest_slice;
    effect.source_slice = source_slice;
    effects_.push_back(std::move(effect));
  }
  void WriteTexture(const TextureHandle& dest, std::uint32_t array_slice, std::uint32_t mip_level,
                    std::span<const std::byte> data, std::uint64_t row_pitch) override {
    if (!Recording("writeTexture") || !Check(dest, "writeTexture")) return;
    Require(dest, {mip_level, 1, array_slice, 1}, ResourceStates::CopyDest);
    CommitBarriers();
    Command command{Op::WriteTexture, {Ref(*dest)}, {array_slice, mip_level, row_pitch, data.size()}};
    Record(std::move(command));
    Effect effect{Op::WriteTexture};
    effect.texture = dest;
    effect.slice.mip_level = mip_level;
    effect.slice.array_slice = array_slice;
    effect.row_pitch = row_pitch;
    effect.data.assign(data.begin(), data.end());
    effects_.push_back(std::move(effect));
  }
  void WriteBuffer(const BufferHandle& buffer, std::span<const std::byte> data, std::uint64_t offset) override;
  void ClearBufferUInt(const BufferHandle& buffer, std::uint32_t value) override {
    if (!Recording("clearBufferUInt") || !Check(buffer, "clearBufferUInt")) return;
    Require(buffer, ResourceStates::CopyDest);
    CommitBarriers();
    Record({Op::ClearBufferUInt, {Ref(*buffer)}, {value}});
    Effect effect{Op::ClearBufferUInt};
    effect.dest = buffer;
    effect.bytes = buffer->Desc().byte_size;
    effect.value = value;
    effects_.push_back(std::move(effect));
  }
  void CopyBuffer(const BufferHandle& dest, std::uint64_t dest_offset, const BufferHandle& source,
                  std::uint64_t source_offset, std::uint64_t bytes) override;

  void SetPushConstants(std::span<const std::byte> data) override {
    if (!Recording("setPushConstants")) return;
    Command command{Op::SetPushConstants, {}, {data.size()}};
    command.data.assign(data.begin(), data.end());
    Record(std::move(command));
  }
  void SetComputeState(const ComputeState& state) override {
    if (!Recording("setComputeState")) return;
    compute_ = state;
    Command command{Op::SetComputeState};
    if (state.pipeline) command.objects.push_back(Ref(*state.pipeline));
    if (state.descriptors) command.objects.push_back(Ref(*state.descriptors));
    if (state.indirect_params) {
      Require(state.indirect_params, ResourceStates::IndirectArgument);
      command.objects.push_back(Ref(*state.indirect_params));
    }
    CommitBarriers();
    Record(std::move(command));
  }
  void Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override {
    if (!Recording("dispatch")) return;
    if (!compute_.pipeline) Error("dispatch without a compute pipeline");
    CommitBarriers();
    Record({Op::Dispatch, {}, {x, y, z}});
  }
  void DispatchIndirect(std::uint64_t offset) override {
    if (!Recording("dispatchIndirect")) return;
    if (!compute_.pipeline || !compute_.indirect_params) Error("dispatchIndirect without a pipeline and arguments");
    CommitBarriers();
    Record({Op::DispatchIndirect, {}, {offset}});
  }
  void SetGraphicsState(const GraphicsState& state) override {
    if (!Recording("setGraphicsState")) return;
    graphics_ = state;
    Command command{Op::SetGraphicsState};
    if (state.pipeline) command.objects.push_back(Ref(*state.pipeline));
    if (state.descriptors) command.objects.push_back(Ref(*state.descriptors));
    BindTargets(state.targets, command);
    if (state.index_buffer) {
      Require(state.index_buffer, ResourceStates::IndexBuffer);
      command.objects.push_back(Ref(*state.index_buffer));
    }
    if (state.indirect_params) {
      Require(state.indirect_params, ResourceStates::IndirectArgument);
      command.objects.push_back(Ref(*state.indirect_params));
    }
    command.label = ViewportText(state.viewport, state.scissor);
    CommitBarriers();
    Record(std::move(command));
  }
  void Draw(const DrawArguments& args) override { DrawCall(Op::Draw, "draw", args); }
  void DrawIndexed(const DrawArguments& args) override {
    if (Recording("drawIndexed") && !graphics_.index_buffer) Error("drawIndexed without an index buffer");
    DrawCall(Op::DrawIndexed, "drawIndexed", args);
  }
  void DrawIndirect(std::uint64_t offset, std::uint32_t draw_count) override {
    if (!Recording("drawIndirect")) return;
    if (!graphics_.pipeline || !graphics_.indirect_params) Error("drawIndirect without a pipeline and arguments");
    CommitBarriers();
    Record({Op::DrawIndirect, {}, {offset, draw_count}});
  }
  void SetMeshletState(const MeshletState& state) override {
    if (!Recording("setMeshletState")) return;
    meshlet_ = state;
    Command command{Op::SetMeshletState};
    if (state.pipeline) command.objects.push_back(Ref(*state.pipeline));
    if (state.descriptors) command.objects.push_back(Ref(*state.descriptors));
    BindTargets(state.targets, command);
    if (state.indirect_params) {
      Require(state.indirect_params, ResourceStates::IndirectArgument);
      command.objects.push_back(Ref(*state.indirect_params));
    }
    command.label = ViewportText(state.viewport, state.scissor);
    CommitBarriers();
    Record(std::move(command));
  }
  void DispatchMesh(std::uint32_t x, std::uint32_t y, std::uint32_t z) override {
    if (!Recording("dispatchMesh")) return;
    if (!meshlet_.pipeline) Error("dispatchMesh without a meshlet pipeline");
    CommitBarriers();
    Record({Op::DispatchMesh, {}, {x, y, z}});
  }
  void DispatchMeshIndirect(std::uint64_t offset, std::uint32_t draw_count) override {
    if (!Recording("dispatchMeshIndirect")) return;
    if (!meshlet_.pipeline || !meshlet_.indirect_params) Error("dispatchMeshIndirect without a pipeline and arguments");
    CommitBarriers();
    Record({Op::DispatchMeshIndirect, {}, {offset, draw_count}});
  }

  void BuildBottomLevelAccelStruct(const AccelStructHandle& as, std::span<const BlasTriangles> geometries) override {
    if (!Recording("buildBottomLevelAccelStruct") || !Check(as, "buildBottomLevelAccelStruct")) return;
    if (as->Desc().is_top_level) Error("buildBottomLevelAccelStruct on a top-level structure");
    Command command{Op::BuildBlas, {Ref(*as)}};
    for (const BlasTriangles& geometry : geometries) {
      if (geometry.vertex_buffer) {
        Require(geometry.vertex_buffer, ResourceStates::AccelStructBuildInput);
        command.objects.push_back(Ref(*geometry.vertex_buffer));
      }
      if (geometry.index_buffer) {
        Require(geometry.index_buffer, ResourceStates::AccelStructBuildInput);
        command.objects.push_back(Ref(*geometry.index_buffer));
      }
      command.values.push_back(geometry.vertex_count);
      command.values.push_back(geometry.index_count);
    }
    CommitBarriers();
    Record(std::move(command));
  }
  void BuildTopLevelAccelStruct(const AccelStructHandle& as, std::span<const TlasInstance> instances) override {
    if (!Recording("buildTopLevelAccelStruct") || !Check(as, "buildTopLevelAccelStruct")) return;
    if (!as->Desc().is_top_level) Error("buildTopLevelAccelStruct on a bottom-level structure");
    if (instances.size() > as->Desc().top_level_max_instances) Error("buildTopLevelAccelStruct: too many instances");
    Command command{Op::BuildTlas, {Ref(*as)}, {instances.size()}};
    for (const TlasInstance& instance : instances) {
      if (instance.bottom_level) command.objects.push_back(Ref(*instance.bottom_level));
    }
    CommitBarriers();
    Record(std::move(command));
  }

  void BeginTimerQuery(const TimerQueryHandle& query) override;
  void EndTimerQuery(const TimerQueryHandle& query) override;
  void BeginMarker(std::string_view name) override {
    if (!Recording("beginMarker")) return;
    ++marker_depth_;
    Command command{Op::BeginMarker};
    command.label = std::string(name);
    Record(std::move(command));
  }
  void EndMarker() override {
    if (!Recording("endMarker")) return;
    if (marker_depth_ == 0) {
      Error("endMarker without beginMarker");
      return;
    }
    --marker_depth_;
    Record({Op::EndMarker});
  }

  void SetEnableAutomaticBarriers(bool enable) override { automatic_barriers_ = enable; }
  void SetEnableUavBarriersForBuffer(const BufferHandle& buffer, bool enable) override {
    if (Check(buffer, "setEnableUavBarriersForBuffer")) Track(buffer).uav_barriers = enable;
  }
  void SetEnableUavBarriersForTexture(const TextureHandle& texture, bool enable) override {
    if (Check(texture, "setEnableUavBarriersForTexture")) Track(texture).uav_barriers = enable;
  }
  void BeginTrackingBufferState(const BufferHandle& buffer, ResourceStates state) override {
    if (!Check(buffer, "beginTrackingBufferState")) return;
    Tracked& tracked = Track(buffer);
    tracked.states.assign(1, state);
  }
  void BeginTrackingTextureState(const TextureHandle& texture, TextureSubresourceSet subresources,
                                 ResourceStates state) override {
    if (!Check(texture, "beginTrackingTextureState")) return;
    Tracked& tracked = Track(texture);
    ForEachSubresource(texture->Desc(), subresources, [&](std::size_t i) { tracked.states[i] = state; });
  }
  void SetBufferState(const BufferHandle& buffer, ResourceStates state) override {
    if (!Recording("setBufferState") || !Check(buffer, "setBufferState")) return;
    Transition(buffer, {0, 1, 0, 1}, state);
  }
  void SetTextureState(const TextureHandle& texture, TextureSubresourceSet subresources,
                       ResourceStates state) override {
    if (!Recording("setTextureState") || !Check(texture, "setTextureState")) return;
    Transition(texture, subresources, state);
  }
  void SetPermanentBufferState(const BufferHandle& buffer, ResourceStates state) override {
    if (!Recording("setPermanentBufferState") || !Check(buffer, "setPermanentBufferState")) return;
    Transition(buffer, {0, 1, 0, 1}, state);
    Track(buffer).permanent = true;
  }
  void SetPermanentTextureState(const TextureHandle& texture, ResourceStates state) override {
    if (!Recording("setPermanentTextureState") || !Check(texture, "setPermanentTextureState")) return;
    Transition(texture, kAllSubresources, state);
    Track(texture).permanent = true;
  }
  void CommitBarriers() override {
    for (Command& barrier : pending_) Record(std::move(barrier));
    pending_.clear();
  }
  ResourceStates GetBufferState(const BufferHandle& buffer) const override {
    auto found = tracked_.find(buffer.get());
    return found == tracked_.end() ? InitialOf(*buffer) : found->second.states[0];
  }
  ResourceStates GetTextureSubresourceState(const TextureHandle& texture, std::uint32_t array_slice,
                                            std::uint32_t mip_level) const override {
    auto found = tracked_.find(texture.get());
    if (found == tracked_.end()) return InitialOf(*texture);
    const std::size_t index = std::size_t{array_slice} * found->second.mips + mip_level;
    return index < found->second.states.size() ? found->second.states[index] : ResourceStates::Unknown;
  }

  void BeginAliasedTexture(const TextureHandle& texture) override { Alias(texture, Op::AliasBegin, "beginAliasedTexture"); }
  void EndAliasedTexture(const TextureHandle& texture) override { Alias(texture, Op::AliasEnd, "endAliasedTexture"); }
  void BeginAliasedBuffer(const BufferHandle& buffer) override { Alias(buffer, Op::AliasBegin, "beginAliasedBuffer"); }
  void EndAliasedBuffer(const BufferHandle& buffer) override { Alias(buffer, Op::AliasEnd, "endAliasedBuffer"); }
  void RecordNative(std::string_view name, std::function<void(std::uint64_t)> record) override {
    if (!Recording("recordNative")) return;
    CommitBarriers();
    Command command{Op::Native};
    command.label = std::string(name);
    command.native = std::move(record);
    Record(std::move(command));
  }

  // What execution does to buffer and texture contents.
  struct Effect {
    Op op = Op::Open;
    BufferHandle dest;
    BufferHandle source;
    std::uint64_t dest_offset = 0;
    std::uint64_t source_offset = 0;
    std::uint64_t bytes = 0;
    std::uint32_t value = 0;
    std::vector<std::byte> data;  // buffer writes, texture writes, or one encoded texel of a clear
    TextureHandle texture;
    TextureHandle texture_source;
    TextureSlice slice{};
    TextureSlice source_slice{};
    TextureSubresourceSet set{};
    std::uint64_t row_pitch = 0;
  };

  bool open() const { return open_; }
  bool closed() const { return closed_; }
  const std::vector<Command>& commands() const { return commands_; }
  const std::vector<Effect>& effects() const { return effects_; }
  std::vector<TimerQueryHandle> timers;

 private:
  bool Recording(const char* what);
  void Error(const std::string& text);
  template <class Handle>
  bool Check(const Handle& handle, const char* what) {
    if (handle) return true;
    Error(std::string(what) + ": null resource");
    return false;
  }
  void Record(Command command) { commands_.push_back(std::move(command)); }

  static ResourceStates InitialOf(const IResource& resource) {
    if (resource.Type() == ObjectType::Buffer) {
      const auto& desc = static_cast<const IBuffer&>(resource).Desc();
      return desc.keep_initial_state ? desc.initial_state : ResourceStates::Unknown;
    }
    const auto& desc = static_cast<const ITexture&>(resource).Desc();
    return desc.keep_initial_state ? desc.initial_state : ResourceStates::Unknown;
  }

  template <class F>
  static void ForEachSubresource(const TextureDesc& desc, TextureSubresourceSet set, F f) {
    const std::uint32_t mips = desc.mip_levels;
    const std::uint32_t slices = desc.dimension == TextureDimension::Texture3D ? 1 : desc.array_size;
    const std::uint32_t mip_end =
        set.mip_count == TextureSubresourceSet::kAll ? mips : std::min(mips, set.base_mip + set.mip_count);
    const std::uint32_t slice_end =
        set.slice_count == TextureSubresourceSet::kAll ? slices : std::min(slices, set.base_slice + set.slice_count);
    for (std::uint32_t s = set.base_slice; s < slice_end; ++s) {
      for (std::uint32_t m = set.base_mip; m < mip_end; ++m) f(std::size_t{s} * mips + m);
    }
  }

  static std::string SubresourceText(const TextureDesc& desc, TextureSubresourceSet set) {
    const std::uint32_t mips = set.mip_count == TextureSubresourceSet::kAll ? desc.mip_levels - set.base_mip : set.mip_count;
    const std::uint32_t slices =
        set.slice_count == TextureSubresourceSet::kAll ? desc.array_size - set.base_slice : set.slice_count;
    return "mips " + std::to_string(set.base_mip) + "+" + std::to_string(mips) + " slices " +
           std::to_string(set.base_slice) + "+" + std::to_string(slices);
  }

  static std::string SliceText(const TextureDesc& desc, const TextureSlice& slice) {
    const Box box = Resolve(slice, ShapeOf(desc, slice.mip_level));
    return "mip " + std::to_string(slice.mip_level) + " slice " + std::to_string(slice.array_slice) + " at " +
           std::to_string(box.x) + "," + std::to_string(box.y) + "," + std::to_string(box.z) + " size " +
           std::to_string(box.width) + "x" + std::to_string(box.height) + "x" + std::to_string(box.depth);
  }

  static std::string ViewportText(const Viewport& v, const Rect& scissor) {
    char text[160];
    std::snprintf(text, sizeof text, "viewport %g %g %g %g", v.min_x, v.min_y, v.max_x, v.max_y);
    std::string out = text;
    if (!scissor.Empty()) {
      std::snprintf(text, sizeof text, " scissor %d %d %d %d", scissor.min_x, scissor.min_y, scissor.max_x,
                    scissor.max_y);
      out += text;
    }
    return out;
  }

  Tracked& Track(const std::shared_ptr<IResource>& resource) {
    auto [it, made] = tracked_.try_emplace(resource.get());
    Tracked& tracked = it->second;
    if (made) {
      tracked.resource = resource;
      tracked.initial = InitialOf(*resource);
      if (resource->Type() == ObjectType::Texture) {
        const TextureDesc& desc = static_cast<const ITexture&>(*resource).Desc();
        tracked.keep_initial = desc.keep_initial_state;
        tracked.mips = desc.mip_levels;
        const std::uint32_t slices = desc.dimension == TextureDimension::Texture3D ? 1 : desc.array_size;
        tracked.states.assign(std::size_t{desc.mip_levels} * slices, tracked.initial);
      } else {
        tracked.keep_initial = static_cast<const IBuffer&>(*resource).Desc().keep_initial_state;
        tracked.states.assign(1, tracked.initial);
      }
    }
    return tracked;
  }

  void Transition(const std::shared_ptr<IResource>& resource, TextureSubresourceSet set, ResourceStates state) {
    Tracked& tracked = Track(resource);
    if (tracked.permanent) {
      if (tracked.states[0] != state) Error(RefText(Ref(*resource)) + ": its state is permanent");
      return;
    }
    auto one = [&](std::size_t index, const std::string& label) {
      const ResourceStates before = tracked.states[index];
      if (before == state) {
        if (state == ResourceStates::UnorderedAccess && tracked.uav_barriers) {
          Command barrier{Op::UavBarrier, {Ref(*resource)}};
          barrier.label = label;
          pending_.push_back(std::move(barrier));
        }
        return;
      }
      Command barrier{Op::Barrier, {Ref(*resource)}, {}, before, state};
      barrier.label = label;
      pending_.push_back(std::move(barrier));
      tracked.states[index] = state;
    };
    if (resource->Type() == ObjectType::Texture) {
      const TextureDesc& desc = static_cast<const ITexture&>(*resource).Desc();
      const std::uint32_t mips = desc.mip_levels;
      ForEachSubresource(desc, set, [&](std::size_t i) {
        one(i, "mip " + std::to_string(i % mips) + " slice " + std::to_string(i / mips));
      });
    } else {
      one(0, "");
    }
  }

  void Require(const BufferHandle& buffer, ResourceStates state) {
    if (automatic_barriers_) Transition(buffer, {0, 1, 0, 1}, state);
  }
  void Require(const TextureHandle& texture, TextureSubresourceSet set, ResourceStates state) {
    if (automatic_barriers_) Transition(texture, set, state);
  }
  void BindTargets(const RenderTargets& targets, Command& command) {
    for (const TextureHandle& color : targets.colors) {
      if (!color) continue;
      Require(color, kAllSubresources, ResourceStates::RenderTarget);
      command.objects.push_back(Ref(*color));
    }
    if (targets.depth) {
      Require(targets.depth, kAllSubresources, ResourceStates::DepthWrite);
      command.objects.push_back(Ref(*targets.depth));
    }
  }
  void DrawCall(Op op, const char* what, const DrawArguments& args) {
    if (!Recording(what)) return;
    if (!graphics_.pipeline) Error(std::string(what) + " without a graphics pipeline");
    CommitBarriers();
    Record({op, {}, {args.vertex_count, args.instance_count, args.start_index, args.start_vertex, args.start_instance}});
  }
  void Alias(const std::shared_ptr<IResource>& resource, Op op, const char* what) {
    if (!Recording(what) || !Check(resource, what)) return;
    if (op == Op::AliasBegin) {
      // The memory held another resource: whatever was tracked is gone.
      Tracked& tracked = Track(resource);
      std::fill(tracked.states.begin(), tracked.states.end(), ResourceStates::Unknown);
    }
    Record({op, {Ref(*resource)}});
  }

  CommandListParameters params_;
  bool open_ = false;
  bool closed_ = false;
  bool automatic_barriers_ = true;
  std::uint32_t marker_depth_ = 0;
  ComputeState compute_;
  GraphicsState graphics_;
  MeshletState meshlet_;
  std::vector<Command> commands_;
  std::vector<Command> pending_;
  std::map<const IResource*, Tracked> tracked_;
  std::vector<Effect> effects_;
};

class RecordingDeviceImpl final : public RecordingDevice, public std::enable_shared_from_this<RecordingDeviceImpl> {
 public:
  explicit RecordingDeviceImpl(const RecordingDeviceDesc& desc) : desc_(desc) {}

  GraphicsApi Api() const override { return GraphicsApi::Recording; }
  bool QueryFeatureSupport(Feature feature) const override {
    const auto index = static_cast<std::size_t>(feature);
    return index < desc_.features.size() && desc_.features[index];
  }
  bool SupportsFormat(Format format) const override {
    if (format == Format::Unknown || format >= Format::Count) return false;
    return std::find(desc_.unsupported_formats.begin(), desc_.unsupported_formats.end(), format) ==
           desc_.unsupported_formats.end();
  }

  HeapHandle CreateHeap(const HeapDesc& desc) override {
    if (desc.capacity == 0) return Refuse("createHeap: capacity 0");
    auto heap = Make<Heap>(ObjectType::Heap, desc.debug_name);
    heap->desc = desc;
    return heap;
  }
  BufferHandle CreateBuffer(const BufferDesc& desc) override {
    if (desc.byte_size == 0) return Refuse("createBuffer '" + desc.debug_name + "': byte size 0");
    if (desc.is_volatile && (!desc.is_constant_buffer || desc.max_versions == 0)) {
      return Refuse("createBuffer '" + desc.debug_name + "': a volatile buffer is a constant buffer with versions");
    }
    auto buffer = Make<Buffer>(ObjectType::Buffer, desc.debug_name);
    buffer->desc = desc;
    if (!desc.is_virtual) {
      buffer->contents.resize(desc.byte_size);
      buffer->address = TakeAddress(RecordedBufferRequirements(desc).size);
    }
    return buffer;
  }
  TextureHandle CreateTexture(const TextureDesc& desc) override {
    if (desc.width == 0 || desc.height == 0 || desc.depth == 0 || desc.array_size == 0 || desc.mip_levels == 0) {
      return Refuse("createTexture '" + desc.debug_name + "': a size of 0");
    }
    if (!SupportsFormat(desc.format)) {
      return Refuse("createTexture '" + desc.debug_name + "': format " + std::string(FormatName(desc.format)) +
                    " not supported");
    }
    auto texture = Make<Texture>(ObjectType::Texture, desc.debug_name);
    texture->desc = desc;
    return texture;
  }
  SamplerHandle CreateSampler(const SamplerDesc& desc) override {
    auto sampler = Make<Sampler>(ObjectType::Sampler, "");
    sampler->desc = desc;
    return sampler;
  }
  ShaderHandle CreateShader(const ShaderDesc& desc, std::span<const std::byte> bytecode) override {
    if (bytecode.empty()) return Refuse("createShader '" + desc.debug_name + "': no bytecode");
    auto shader = Make<Shader>(ObjectType::Shader, desc.debug_name);
    shader->desc = desc;
    shader->code.assign(bytecode.begin(), bytecode.end());
    return shader;
  }
  BindingLayoutHandle CreateBindingLayout(const BindingLayoutDesc& desc) override {
    if (desc.push_constant_bytes > 128 || desc.push_constant_bytes % 4 != 0) {
      return Refuse("createBindingLayout: push constants are at most 128 bytes, in 4-byte words");
    }
    auto layout = Make<BindingLayout>(ObjectType::BindingLayout, "");
    layout->desc = desc;
    return layout;
  }
  DescriptorTableHandle CreateDescriptorTable(const BindingLayoutHandle& layout) override {
    if (!layout) return Refuse("createDescriptorTable: no layout");
    auto table = Make<DescriptorTable>(ObjectType::DescriptorTable, "");
    table->entries.resize(layout->Desc().max_descriptors);
    return table;
  }
  void ResizeDescriptorTable(const DescriptorTableHandle& table, std::uint32_t capacity, bool keep_contents) override {
    if (!table) return;
    auto& entries = static_cast<DescriptorTable&>(*table).entries;
    if (!keep_contents) entries.clear();
    entries.resize(capacity);
  }
  bool WriteDescriptorTable(const DescriptorTableHandle& table, const DescriptorItem& item) override {
    if (!table) return false;
    auto& entries = static_cast<DescriptorTable&>(*table).entries;
    if (item.slot >= entries.size()) {
      Error("writeDescriptorTable: slot " + std::to_string(item.slot) + " beyond the capacity " +
            std::to_string(entries.size()));
      return false;
    }
    entries[item.slot] = item;
    return true;
  }
  ComputePipelineHandle CreateComputePipeline(const ComputePipelineDesc& desc) override {
    ++pipelines_created_;
    if (!desc.cs || desc.cs->Desc().type != ShaderType::Compute) return Refuse("createComputePipeline: no compute shader");
    auto pipeline = Make<ComputePipeline>(ObjectType::ComputePipeline, desc.cs->DebugName());
    pipeline->desc = desc;
    return pipeline;
  }
  GraphicsPipelineHandle CreateGraphicsPipeline(const GraphicsPipelineDesc& desc) override {
    ++pipelines_created_;
    if (!desc.vs || desc.vs->Desc().type != ShaderType::Vertex) return Refuse("createGraphicsPipeline: no vertex shader");
    if (desc.ps && desc.ps->Desc().type != ShaderType::Pixel) return Refuse("createGraphicsPipeline: not a pixel shader");
    auto pipeline = Make<GraphicsPipeline>(ObjectType::GraphicsPipeline, desc.vs->DebugName());
    pipeline->desc = desc;
    return pipeline;
  }
  MeshletPipelineHandle CreateMeshletPipeline(const MeshletPipelineDesc& desc) override {
    ++pipelines_created_;
    if (!QueryFeatureSupport(Feature::MeshShaders)) return Refuse("createMeshletPipeline: no mesh shaders on this device");
    if (!desc.ms || desc.ms->Desc().type != ShaderType::Mesh) return Refuse("createMeshletPipeline: no mesh shader");
    if (desc.as && desc.as->Desc().type != ShaderType::Amplification) {
      return Refuse("createMeshletPipeline: not an amplification shader");
    }
    auto pipeline = Make<MeshletPipeline>(ObjectType::MeshletPipeline, desc.ms->DebugName());
    pipeline->desc = desc;
    return pipeline;
  }
  AccelStructHandle CreateAccelStruct(const AccelStructDesc& desc) override {
    if (!QueryFeatureSupport(Feature::RayTracingAccelStruct)) {
      return Refuse("createAccelStruct: no acceleration structures on this device");
    }
    auto as = Make<AccelStruct>(ObjectType::AccelStruct, desc.debug_name);
    as->desc = desc;
    return as;
  }

  MemoryRequirements GetBufferMemoryRequirements(const BufferHandle& buffer) override {
    return buffer ? RecordedBufferRequirements(buffer->Desc()) : MemoryRequirements{};
  }
  MemoryRequirements GetTextureMemoryRequirements(const TextureHandle& texture) override {
    return texture ? RecordedTextureRequirements(texture->Desc()) : MemoryRequirements{};
  }
  bool BindBufferMemory(const BufferHandle& buffer, const HeapHandle& heap, std::uint64_t offset) override {
    if (!buffer || !heap) return false;
    auto& b = static_cast<Buffer&>(*buffer);
    if (!b.desc.is_virtual || b.heap) {
      Error(RefText(Ref(b)) + ": only an unbound virtual buffer is bound to a heap");
      return false;
    }
    if (!Fits(RecordedBufferRequirements(b.desc), *heap, offset, Ref(b))) return false;
    b.heap = heap;
    b.heap_offset = offset;
    b.contents.resize(b.desc.byte_size);
    b.address = TakeAddress(b.desc.byte_size);
    return true;
  }
  bool BindTextureMemory(const TextureHandle& texture, const HeapHandle& heap, std::uint64_t offset) override {
    if (!texture || !heap) return false;
    auto& t = static_cast<Texture&>(*texture);
    if (!t.desc.is_virtual || t.heap) {
      Error(RefText(Ref(t)) + ": only an unbound virtual texture is bound to a heap");
      return false;
    }
    if (!Fits(RecordedTextureRequirements(t.desc), *heap, offset, Ref(t))) return false;
    t.heap = heap;
    t.heap_offset = offset;
    return true;
  }
  void* MapBuffer(const BufferHandle& buffer, CpuAccess access) override {
    if (!buffer) return nullptr;
    auto& b = static_cast<Buffer&>(*buffer);
    if (b.desc.cpu_access == CpuAccess::None || access == CpuAccess::None) {
      Error(RefText(Ref(b)) + ": mapped without CPU access");
      return nullptr;
    }
    if (b.contents.empty()) return nullptr;
    ++b.map_count;
    return b.contents.data();
  }
  void UnmapBuffer(const BufferHandle& buffer) override {
    if (!buffer) return;
    auto& b = static_cast<Buffer&>(*buffer);
    if (b.map_count > 0) --b.map_count;
  }
  void* MapStagingTexture(const TextureHandle& texture, const TextureSlice& slice, CpuAccess access,
                          std::uint64_t* row_pitch) override {
    if (!texture) return nullptr;
    auto& t = static_cast<Texture&>(*texture);
    if (t.desc.cpu_access == CpuAccess::None || access == CpuAccess::None) {
      Error(RefText(Ref(t)) + ": mapped without CPU access");
      return nullptr;
    }
    std::vector<std::byte>* bytes = SubresourceBytes(t, slice.mip_level, slice.array_slice);
    if (bytes == nullptr) return nullptr;
    ++t.map_count;
    if (row_pitch != nullptr) *row_pitch = ShapeOf(t.desc, slice.mip_level).row_bytes;
    return bytes->data();
  }
  void UnmapStagingTexture(const TextureHandle& texture) override {
    if (!texture) return;
    auto& t = static_cast<Texture&>(*texture);
    if (t.map_count > 0) --t.map_count;
  }
  std::span<const std::byte> TextureContents(const TextureHandle& texture, std::uint32_t mip,
                                             std::uint32_t slice) const override {
    if (!texture) return {};
    std::vector<std::byte>* bytes = SubresourceBytes(static_cast<Texture&>(*texture), mip, slice);
    if (bytes == nullptr) return {};
    return *bytes;
  }

  EventQueryHandle CreateEventQuery() override { return Make<EventQuery>(ObjectType::EventQuery, ""); }
  void SetEventQuery(const EventQueryHandle& query, QueueType) override {
    if (query) static_cast<EventQuery&>(*query).set = true;
  }
  // Lists execute at once, so a set query has completed.
  bool PollEventQuery(const EventQueryHandle& query) override {
    return query && static_cast<EventQuery&>(*query).set && !held_;
  }
  void HoldEventQueries(bool hold) override { held_ = hold; }
  void WaitEventQuery(const EventQueryHandle&) override {}
  void ResetEventQuery(const EventQueryHandle& query) override {
    if (query) static_cast<EventQuery&>(*query).set = false;
  }
  TimerQueryHandle CreateTimerQuery() override {
    if (!QueryFeatureSupport(Feature::TimerQueries)) return Refuse("createTimerQuery: no timer queries on this device");
    return Make<TimerQuery>(ObjectType::TimerQuery, "");
  }
  bool PollTimerQuery(const TimerQueryHandle& query) override {
    return query && static_cast<TimerQuery&>(*query).resolved;
  }
  float GetTimerQueryTime(const TimerQueryHandle&) override { return 0.0f; }
  void ResetTimerQuery(const TimerQueryHandle& query) override {
    if (!query) return;
    auto& t = static_cast<TimerQuery&>(*query);
    t.begun = t.ended = t.resolved = false;
  }

  CommandListHandle CreateCommandList(const CommandListParameters& params) override {
    if (params.queue_type == QueueType::Compute && !QueryFeatureSupport(Feature::ComputeQueue)) {
      return Refuse("createCommandList: no compute queue on this device");
    }
    std::lock_guard lock(mutex_);
    auto list = std::make_shared<CommandList>(shared_from_this(), ++next_id_, params);
    live_.push_back(list.get());
    return list;
  }
  std::uint64_t ExecuteCommandLists(std::span<const CommandListHandle> lists, QueueType queue) override;
  // Kept in the executed text, so tests see where a queue waits for the other.
  void QueueWaitForCommandList(QueueType waiting, QueueType executing, std::uint64_t instance) override {
    static constexpr std::string_view kQueues[] = {"graphics", "compute", "copy"};
    std::lock_guard lock(mutex_);
    executed_ += "wait " + std::string(kQueues[static_cast<std::size_t>(waiting) % 3]) + " for " +
                 std::string(kQueues[static_cast<std::size_t>(executing) % 3]) + " " + std::to_string(instance) + "\n";
  }
  void WaitForIdle() override {}
  void RunGarbageCollection() override {}

  const std::vector<Command>& Commands(const ICommandList& list) const override {
    return static_cast<const CommandList&>(list).commands();
  }
  std::string CommandsText(const ICommandList& list) const override {
    std::string text;
    for (const Command& command : Commands(list)) text += CommandText(command) + "\n";
    return text;
  }
  std::string ExecutedText() const override {
    std::lock_guard lock(mutex_);
    return executed_;
  }
  std::string ObjectsText() const override;
  std::span<const std::byte> BufferContents(const BufferHandle& buffer) const override {
    if (!buffer) return {};
    return static_cast<const Buffer&>(*buffer).contents;
  }
  std::vector<DescriptorItem> DescriptorEntries(const DescriptorTableHandle& table) const override {
    if (!table) return {};
    return static_cast<const DescriptorTable&>(*table).entries;
  }
  std::uint32_t ErrorCount() const override {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::uint64_t LiveObjectCount() const override {
    std::lock_guard lock(mutex_);
    return live_.size();
  }
  std::uint64_t PipelinesCreated() const override { return pipelines_created_; }

  void Error(const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      ++errors_;
    }
    if (desc_.message_callback != nullptr) desc_.message_callback->Message(MessageSeverity::Error, text);
  }
  void Forget(const IResource* object) {
    std::lock_guard lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), object), live_.end());
  }

 private:
  template <class T>
  std::shared_ptr<T> Make(ObjectType type, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto made = std::make_shared<T>(shared_from_this(), type, ++next_id_, name);
    live_.push_back(made.get());
    return made;
  }
  std::nullptr_t Refuse(const std::string& text) {
    Error(text);
    return nullptr;
  }
  // Buffers are made from several recording threads at once.
  std::uint64_t TakeAddress(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    const std::uint64_t address = next_address_;
    next_address_ += AlignUp(bytes, 65536);
    return address;
  }
  bool Fits(const MemoryRequirements& needs, const IHeap& heap, std::uint64_t offset, const ObjectRef& ref) {
    if (offset % needs.alignment != 0) {
      Error(RefText(ref) + ": offset " + std::to_string(offset) + " is not aligned to " + std::to_string(needs.alignment));
      return false;
    }
    if (offset > heap.Desc().capacity || needs.size > heap.Desc().capacity - offset) {
      Error(RefText(ref) + ": does not fit its heap at offset " + std::to_string(offset));
      return false;
    }
    return true;
  }

  RecordingDeviceDesc desc_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::uint64_t next_address_ = 0x10000;
  std::vector<const IResource*> live_;
  std::string executed_;
  std::array<std::uint64_t, 3> submissions_{};
  std::uint32_t errors_ = 0;
  std::atomic<std::uint64_t> pipelines_created_{0};
  std::atomic<bool> held_{false};
};

template <class Interface>
Object<Interface>::~Object() {
  device_->Forget(this);
}

bool CommandList::Recording(const char* what) {
  if (open_) return true;
  device()->Error(std::string(what) + ": the command list is not open");
  return false;
}

void CommandList::Error(const std::string& text) { device()->Error(text); }

IDevice* CommandList::GetDevice() const { return device(); }

void CommandList::Open() {
  if (open_) {
    Error("open: the command list is already open");
    return;
  }
  open_ = true;
  closed_ = false;
  commands_.clear();
  pending_.clear();
  tracked_.clear();
  effects_.clear();
  timers.clear();
  compute_ = {};
  graphics_ = {};
  meshlet_ = {};
  marker_depth_ = 0;
  automatic_barriers_ = true;
  Record({Op::Open});
}

void CommandList::Close() {
  if (!Recording("close")) return;
  if (marker_depth_ != 0) Error("close: " + std::to_string(marker_depth_) + " markers still open");
  // Resources that keep their initial state go back to it; ordered by creation number
  // so the text does not depend on addresses.
  std::vector<std::pair<std::uint64_t, Tracked*>> keep;
  for (auto& [resource, tracked] : tracked_) {
    if (tracked.keep_initial && !tracked.permanent) keep.emplace_back(resource->Id(), &tracked);
  }
  std::sort(keep.begin(), keep.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [id, tracked] : keep) Transition(tracked->resource, kAllSubresources, tracked->initial);
  CommitBarriers();
  Record({Op::Close});
  open_ = false;
  closed_ = true;
}

void CommandList::WriteBuffer(const BufferHandle& buffer, std::span<const std::byte> data, std::uint64_t offset) {
  if (!Recording("writeBuffer") || !Check(buffer, "writeBuffer")) return;
  if (offset > buffer->Desc().byte_size || data.size() > buffer->Desc().byte_size - offset) {
    Error("writeBuffer " + RefText(Ref(*buffer)) + ": " + std::to_string(data.size()) + " bytes at " +
          std::to_string(offset) + " overrun " + std::to_string(buffer->Desc().byte_size));
    return;
  }
  Require(buffer, ResourceStates::CopyDest);
  CommitBarriers();
  Command command{Op::WriteBuffer, {Ref(*buffer)}, {offset, data.size()}};
  command.data.assign(data.begin(), data.end());
  Record(std::move(command));
  Effect effect{Op::WriteBuffer};
  effect.dest = buffer;
  effect.dest_offset = offset;
  effect.bytes = data.size();
  effect.data.assign(data.begin(), data.end());
  effects_.push_back(std::move(effect));
}

void CommandList::CopyBuffer(const BufferHandle& dest, std::uint64_t dest_offset, const BufferHandle& source,
                             std::uint64_t source_offset, std::uint64_t bytes) {
  if (!Recording("copyBuffer") || !Check(dest, "copyBuffer") || !Check(source, "copyBuffer")) return;
  if (dest_offset > dest->Desc().byte_size || bytes > dest->Desc().byte_size - dest_offset ||
      source_offset > source->Desc().byte_size || bytes > source->Desc().byte_size - source_offset) {
    Error("copyBuffer " + RefText(Ref(*dest)) + " <- " + RefText(Ref(*source)) + ": out of range");
    return;
  }
  Require(dest, ResourceStates::CopyDest);
  Require(source, ResourceStates::CopySource);
  CommitBarriers();
  Record({Op::CopyBuffer, {Ref(*dest), Ref(*source)}, {dest_offset, source_offset, bytes}});
  Effect effect{Op::CopyBuffer};
  effect.dest = dest;
  effect.source = source;
  effect.dest_offset = dest_offset;
  effect.source_offset = source_offset;
  effect.bytes = bytes;
  effects_.push_back(std::move(effect));
}

void CommandList::BeginTimerQuery(const TimerQueryHandle& query) {
  if (!Recording("beginTimerQuery") || !Check(query, "beginTimerQuery")) return;
  auto& t = static_cast<TimerQuery&>(*query);
  if (t.begun && !t.resolved) Error("beginTimerQuery: the query is in use");
  t.begun = true;
  t.ended = t.resolved = false;
  Record({Op::BeginTimerQuery, {Ref(*query)}});
}

void CommandList::EndTimerQuery(const TimerQueryHandle& query) {
  if (!Recording("endTimerQuery") || !Check(query, "endTimerQuery")) return;
  auto& t = static_cast<TimerQuery&>(*query);
  if (!t.begun) Error("endTimerQuery: the query was not begun");
  t.ended = true;
  timers.push_back(query);
  Record({Op::EndTimerQuery, {Ref(*query)}});
}

void ApplyBufferEffect(const CommandList::Effect& effect) {
  auto& dest = static_cast<Buffer&>(*effect.dest).contents;
  if (dest.size() < effect.dest_offset + effect.bytes) return;  // unbound virtual buffer
  switch (effect.op) {
    case Op::WriteBuffer:
      std::copy(effect.data.begin(), effect.data.end(), dest.begin() + static_cast<std::ptrdiff_t>(effect.dest_offset));
      break;
    case Op::ClearBufferUInt:
      for (std::size_t i = 0; i + 4 <= dest.size(); i += 4) std::memcpy(dest.data() + i, &effect.value, 4);
      break;
    case Op::CopyBuffer: {
      const auto& source = static_cast<Buffer&>(*effect.source).contents;
      if (source.size() < effect.source_offset + effect.bytes) break;
      std::memmove(dest.data() + effect.dest_offset, source.data() + effect.source_offset, effect.bytes);
      break;
    }
    default: break;
  }
}

void ClearSubresources(Texture& texture, TextureSubresourceSet set, const std::vector<std::byte>& texel) {
  if (texel.empty()) return;
  const TextureDesc& desc = texture.desc;
  const std::uint32_t slices = desc.dimension == TextureDimension::Texture3D ? 1 : desc.array_size;
  const std::uint32_t mip_end =
      set.mip_count == TextureSubresourceSet::kAll ? desc.mip_levels : std::min(desc.mip_levels, set.base_mip + set.mip_count);
  const std::uint32_t slice_end =
      set.slice_count == TextureSubresourceSet::kAll ? slices : std::min(slices, set.base_slice + set.slice_count);
  for (std::uint32_t s = set.base_slice; s < slice_end; ++s) {
    for (std::uint32_t m = set.base_mip; m < mip_end; ++m) {
      std::vector<std::byte>* bytes = SubresourceBytes(texture, m, s);
      if (bytes == nullptr) continue;
      for (std::size_t i = 0; i + texel.size() <= bytes->size(); i += texel.size())
        std::memcpy(bytes->data() + i, texel.data(), texel.size());
    }
  }
}

void WriteSubresource(Texture& texture, const CommandList::Effect& effect) {
  std::vector<std::byte>* bytes = SubresourceBytes(texture, effect.slice.mip_level, effect.slice.array_slice);
  if (bytes == nullptr) return;
  const MipShape shape = ShapeOf(texture.desc, effect.slice.mip_level);
  const std::uint64_t row = std::min(shape.row_bytes, effect.row_pitch);
  for (std::uint64_t r = 0; r < std::uint64_t{shape.rows} * shape.depth; ++r) {
    const std::uint64_t from = r * effect.row_pitch;
    if (from >= effect.data.size()) break;
    const std::uint64_t n = std::min(row, effect.data.size() - from);
    std::memcpy(bytes->data() + r * shape.row_bytes, effect.data.data() + from, n);
  }
}

void CopySubresource(Texture& dest, const TextureSlice& dest_slice, Texture& source, const TextureSlice& source_slice) {
  std::vector<std::byte>* to = SubresourceBytes(dest, dest_slice.mip_level, dest_slice.array_slice);
  std::vector<std::byte>* from = SubresourceBytes(source, source_slice.mip_level, source_slice.array_slice);
  if (to == nullptr || from == nullptr) return;
  const MipShape to_shape = ShapeOf(dest.desc, dest_slice.mip_level);
  const MipShape from_shape = ShapeOf(source.desc, source_slice.mip_level);
  if (to_shape.block_bytes != from_shape.block_bytes || to_shape.block != from_shape.block) return;
  const Box s = Resolve(source_slice, from_shape);
  TextureSlice placed = dest_slice;
  placed.width = s.width;
  placed.height = s.height;
  placed.depth = s.depth;
  const Box d = Resolve(placed, to_shape);
  const std::uint32_t b = from_shape.block;
  const std::uint64_t row = std::uint64_t{(d.width + b - 1) / b} * from_shape.block_bytes;
  for (std::uint32_t z = 0; z < d.depth; ++z) {
    for (std::uint32_t y = 0; y < (d.height + b - 1) / b; ++y) {
      const std::uint64_t src = (std::uint64_t{s.z + z} * from_shape.rows + s.y / b + y) * from_shape.row_bytes +
                                std::uint64_t{s.x / b} * from_shape.block_bytes;
      const std::uint64_t dst = (std::uint64_t{d.z + z} * to_shape.rows + d.y / b + y) * to_shape.row_bytes +
                                std::uint64_t{d.x / b} * to_shape.block_bytes;
      std::memmove(to->data() + dst, from->data() + src, row);
    }
  }
}

void Apply(const CommandList::Effect& effect) {
  switch (effect.op) {
    case Op::WriteBuffer:
    case Op::ClearBufferUInt:
    case Op::CopyBuffer: ApplyBufferEffect(effect); break;
    case Op::ClearTextureFloat:
    case Op::ClearTextureUInt:
    case Op::ClearDepthStencil:
      ClearSubresources(static_cast<Texture&>(*effect.texture), effect.set, effect.data);
      break;
    case Op::WriteTexture: WriteSubresource(static_cast<Texture&>(*effect.texture), effect); break;
    case Op::CopyTexture:
      CopySubresource(static_cast<Texture&>(*effect.texture), effect.slice,
                      static_cast<Texture&>(*effect.texture_source), effect.source_slice);
      break;
    default: break;
  }
}

std::uint64_t RecordingDeviceImpl::ExecuteCommandLists(std::span<const CommandListHandle> lists, QueueType queue) {
  for (const CommandListHandle& handle : lists) {
    if (!handle || !static_cast<const CommandList&>(*handle).closed()) {
      Error("executeCommandLists: a list that is not closed");
      return 0;
    }
    if (handle->Parameters().queue_type != queue) {
      Error("executeCommandLists: a list made for another queue");
      return 0;
    }
  }
  static constexpr std::string_view kQueues[] = {"graphics", "compute", "copy"};
  std::string text;
  std::uint64_t instance = 0;
  {
    std::lock_guard lock(mutex_);
    instance = ++submissions_[static_cast<std::size_t>(queue)];
  }
  text += "submit " + std::string(kQueues[static_cast<std::size_t>(queue)]) + " " + std::to_string(instance) + "\n";
  for (const CommandListHandle& handle : lists) {
    const auto& list = static_cast<const CommandList&>(*handle);
    text += "  list " + std::to_string(list.Id()) + "\n";
    for (const Command& command : list.commands()) text += "    " + CommandText(command) + "\n";
    for (const CommandList::Effect& effect : list.effects()) Apply(effect);
    for (const TimerQueryHandle& timer : list.timers) static_cast<TimerQuery&>(*timer).resolved = true;
  }
  std::lock_guard lock(mutex_);
  executed_ += text;
  return instance;
}

std::string RecordingDeviceImpl::ObjectsText() const {
  std::vector<const IResource*> live;
  {
    std::lock_guard lock(mutex_);
    live = live_;
  }
  std::sort(live.begin(), live.end(), [](const IResource* a, const IResource* b) { return a->Id() < b->Id(); });
  std::string text;
  for (const IResource* object : live) {
    text += RefText(Ref(*object));
    switch (object->Type()) {
      case ObjectType::Buffer: {
        const BufferDesc& d = static_cast<const IBuffer*>(object)->Desc();
        const MemoryRequirements needs = RecordedBufferRequirements(d);
        text += " size=" + std::to_string(d.byte_size) + " stride=" + std::to_string(d.struct_stride) +
                " memory=" + std::to_string(needs.size) + "/" + std::to_string(needs.alignment);
        if (d.is_virtual) text += " virtual";
        break;
      }
      case ObjectType::Texture: {
        const TextureDesc& d = static_cast<const ITexture*>(object)->Desc();
        const MemoryRequirements needs = RecordedTextureRequirements(d);
        text += " " + std::to_string(d.width) + "x" + std::to_string(d.height) + "x" + std::to_string(d.depth) +
                " mips=" + std::to_string(d.mip_levels) + " slices=" + std::to_string(d.array_size) + " " +
                std::string(FormatName(d.format)) + " memory=" + std::to_string(needs.size) + "/" +
                std::to_string(needs.alignment);
        if (d.is_virtual) text += " virtual";
        break;
      }
      case ObjectType::Heap:
        text += " capacity=" + std::to_string(static_cast<const IHeap*>(object)->Desc().capacity);
        break;
      default: break;
    }
    text += "\n";
  }
  return text;
}

}  // namespace

std::string_view OpName(Op op) {
  static constexpr std::string_view kNames[] = {
      "open",            "close",           "clearState",        "barrier",         "uavBarrier",
      "clearTextureFloat", "clearTextureUInt", "clearDepthStencil", "copyTexture",   "writeTexture",
      "writeBuffer",     "clearBufferUInt", "copyBuffer",        "setPushConstants", "setComputeState",
      "dispatch",        "dispatchIndirect", "setGraphicsState", "draw",            "drawIndexed",
      "drawIndirect",    "setMeshletState", "dispatchMesh",      "dispatchMeshIndirect", "buildBlas",
      "buildTlas",       "beginTimerQuery", "endTimerQuery",     "beginMarker",     "endMarker",
      "aliasBegin",      "aliasEnd",        "native",
  };
  const auto index = static_cast<std::size_t>(op);
  return index < std::size(kNames) ? kNames[index] : "?";
}

std::string CommandText(const Command& command) {
  std::string text(OpName(command.op));
  for (const ObjectRef& ref : command.objects) text += " " + RefText(ref);
  for (std::uint64_t value : command.values) text += " " + std::to_string(value);
  if (command.op == Op::Barrier) {
    text += " " + Hex(static_cast<std::uint32_t>(command.before)) + "->" + Hex(static_cast<std::uint32_t>(command.after));
  }
  if (!command.data.empty()) {
    // Small payloads in full; large ones by size only, which the values already give.
    if (command.data.size() <= 32) {
      text += " [";
      char byte[3];
      for (std::byte b : command.data) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(b));
        text += byte;
      }
      text += "]";
    }
  }
  if (!command.label.empty()) text += " (" + command.label + ")";
  return text;
}

MemoryRequirements RecordedBufferRequirements(const BufferDesc& desc) {
  const std::uint64_t versions = desc.is_volatile ? std::max<std::uint32_t>(desc.max_versions, 1) : 1;
  return {AlignUp(desc.byte_size, 256) * versions, 256};
}

MemoryRequirements RecordedTextureRequirements(const TextureDesc& desc) {
  const FormatInfo info = GetFormatInfo(desc.format);
  std::uint64_t bytes = 0;
  for (std::uint32_t mip = 0; mip < desc.mip_levels; ++mip) {
    const std::uint64_t w = std::max<std::uint64_t>(1, desc.width >> mip);
    const std::uint64_t h = std::max<std::uint64_t>(1, desc.height >> mip);
    const std::uint64_t d =
        desc.dimension == TextureDimension::Texture3D ? std::max<std::uint64_t>(1, desc.depth >> mip) : 1;
    const std::uint64_t bw = (w + info.block_size - 1) / info.block_size;
    const std::uint64_t bh = (h + info.block_size - 1) / info.block_size;
    bytes += AlignUp(bw * bh * d * info.bytes_per_block, 512);
  }
  const std::uint64_t slices = desc.dimension == TextureDimension::Texture3D ? 1 : desc.array_size;
  bytes *= slices * std::max<std::uint32_t>(desc.sample_count, 1);
  return {AlignUp(std::max<std::uint64_t>(bytes, 1), 65536), 65536};
}

MemoryRequirements RecordedAccelStructRequirements(const AccelStructDesc& desc) {
  const std::uint64_t bytes = desc.is_top_level ? 256 + 64 * desc.top_level_max_instances
                                                : 256 + 64ull * desc.bottom_level_triangles + 16ull * desc.bottom_level_vertices;
  return {AlignUp(bytes, 256), 256};
}

std::shared_ptr<RecordingDevice> CreateRecordingDevice(const RecordingDeviceDesc& desc) {
  return std::make_shared<RecordingDeviceImpl>(desc);
}

}  // namespace krhi
