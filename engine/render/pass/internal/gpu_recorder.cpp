// The GPU recorder's operations: views, sizes, dispatches, draws, the scene view, uploads,
// clears, copies and native access, with the state bookkeeping around them.

#include <algorithm>
#include <vector>

#include "engine/render/pass/api/report.h"
#include "engine/render/pass/internal/gpu_recorder_impl.h"
#include "libs/krhi/api/vulkan.h"

namespace kemlin::render::pass {
namespace detail {
namespace {

constexpr std::uint32_t kUnorderedAccess = 0x80;
constexpr std::uint32_t kMaxBoundTextures = 32;

// `offset + bytes <= size` without wrapping around.
bool Fits(std::uint64_t offset, std::uint64_t bytes, std::uint64_t size) {
  return offset <= size && bytes <= size - offset;
}

template <class Entry>
const Entry* Find(std::span<const Entry> list, ResourceName name) {
  for (const Entry& e : list)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

GpuRecorder::GpuRecorder(KernelRenderer& renderer, const graph::PassContext& context,
                         ConstantPool::State& constants, SeenResources::State& seen,
                         const Declaration& declaration, std::string_view pass_name,
                         RecordScratch& scratch)
    : renderer_(renderer),
      context_(context),
      constants_(constants),
      seen_(seen),
      reads_(AccessLists::Entries(declaration.reads)),
      writes_(AccessLists::Entries(declaration.writes)),
      textures_(TextureLists::Entries(declaration.textures)),
      buffers_(BufferLists::Entries(declaration.buffers)),
      declaration_(declaration),
      pass_name_(pass_name),
      uav_resources_(scratch.uavResources),
      read_bindings_(scratch.readBindings),
      write_bindings_(scratch.writeBindings),
      restores_(scratch.restores),
      checked_pipelines_(scratch.checkedPipelines) {}

Usage GpuRecorder::UsageOf(ResourceName name) const {
  if (const auto* e = Find(reads_, name)) return e->usage;
  if (const auto* e = Find(writes_, name)) return e->usage;
  if (const auto* e = Find(textures_, name)) return e->usage;
  if (const auto* e = Find(buffers_, name)) return e->usage;
  return Usage::kRead;
}

bool GpuRecorder::IsDeclared(ResourceName name) const {
  return Find(reads_, name) != nullptr || Find(writes_, name) != nullptr ||
         Find(textures_, name) != nullptr || Find(buffers_, name) != nullptr;
}

std::uint32_t GpuRecorder::DeclaredState(ResourceName name) const {
  return UsageState(UsageOf(name));
}

krhi::ITexture* GpuRecorder::Texture(ResourceName name) const { return graph::FindTexture(context_.resources, name); }

krhi::IBuffer* GpuRecorder::Buffer(ResourceName name) const { return graph::FindBuffer(context_.resources, name); }


// --- state bookkeeping

void GpuRecorder::AddUav(void* resource, std::uint8_t is_buffer) {
  for (const UavResource& u : uav_resources_)
    if (u.resource == resource && u.isBuffer == is_buffer) return;
  uav_resources_.push_back({resource, is_buffer});
}

void GpuRecorder::RecordRestore(void* resource, std::uint8_t is_buffer, ResourceName name) {
  for (const StateRestore& r : restores_)
    if (r.resource == resource && r.isBuffer == is_buffer) return;
  restores_.push_back({resource, is_buffer, DeclaredState(name)});
}

void GpuRecorder::SetState(void* resource, std::uint8_t is_buffer, std::int32_t mip,
                           std::uint32_t state) {
  krhi::ICommandList& list = *context_.commandList;
  const auto s = static_cast<krhi::ResourceStates>(state);
  if (is_buffer != 0) {
    list.SetBufferState(Borrow(static_cast<krhi::IBuffer*>(resource)), s);
    return;
  }
  krhi::TextureSubresourceSet set = krhi::kAllSubresources;
  if (mip >= 0) {
    set.base_mip = static_cast<std::uint32_t>(mip);
    set.mip_count = 1;
  }
  list.SetTextureState(Borrow(static_cast<krhi::ITexture*>(resource)), set, s);
}

void GpuRecorder::FlushRestores() {
  if (restores_.empty()) return;
  for (const StateRestore& r : restores_) SetState(r.resource, r.isBuffer, -1, r.state);
  restores_.clear();
  context_.commandList->CommitBarriers();
}

void GpuRecorder::FlushIfTouched(void* resource, std::uint8_t is_buffer) {
  FlushIfTouched(resource, is_buffer, nullptr, 0);
}

void GpuRecorder::FlushIfTouched(void* a, std::uint8_t a_buffer, void* b, std::uint8_t b_buffer) {
  const bool touched = std::any_of(restores_.begin(), restores_.end(), [&](const StateRestore& r) {
    return (r.resource == a && r.isBuffer == a_buffer) ||
           (b != nullptr && r.resource == b && r.isBuffer == b_buffer);
  });
  if (touched) FlushRestores();
}

// The first operation of a pass needs no barrier; later ones wait for everything written.
void GpuRecorder::UavBarriers() {
  if (!recorded_) {
    recorded_ = true;
    return;
  }
  if (uav_resources_.empty()) return;
  for (const UavResource& u : uav_resources_) SetState(u.resource, u.isBuffer, -1, kUnorderedAccess);
  context_.commandList->CommitBarriers();
}

// Writable resources the next dispatch or draw only reads go to a shader-read state.
void GpuRecorder::ReadTransitions(std::uint32_t state) {
  bool any = false;
  for (std::size_t i = 0; i < read_bindings_.size(); ++i) {
    const BindingUse& r = read_bindings_[i];
    const bool written =
        std::any_of(write_bindings_.begin(), write_bindings_.end(), [&](const BindingUse& w) {
          return w.kind == r.kind && w.resource == r.resource &&
                 (w.mip == r.mip || w.mip == -1 || r.mip == -1);
        });
    if (written) continue;
    const bool repeated = std::any_of(
        read_bindings_.begin(), read_bindings_.begin() + static_cast<std::ptrdiff_t>(i),
        [&](const BindingUse& e) { return e.kind == r.kind && e.resource == r.resource && e.mip == r.mip; });
    if (repeated) continue;
    SetState(r.resource, r.kind, r.mip, state);
    RecordRestore(r.resource, r.kind, r.name);
    any = true;
  }
  read_bindings_.clear();
  write_bindings_.clear();
  if (any) context_.commandList->CommitBarriers();
}

std::uint32_t GpuRecorder::AcquireConstants(Bytes parameters) {
  const std::uint32_t buffer = constants_.Acquire(renderer_);
  if (!parameters.empty()) renderer_.UploadBuffer(buffer, parameters, 0);
  return buffer;
}

// --- views and queries

ViewHandle GpuRecorder::ReadTextureMip(ResourceName name, std::uint32_t mip) {
  krhi::ITexture* texture = Texture(name);
  const std::uint32_t index = texture != nullptr ? renderer_.TextureMipReadIndex(texture, mip) : 0;
  if (index != 0 && UsageOf(name) == Usage::kWrite)
    read_bindings_.push_back({texture, 0, name, static_cast<std::int32_t>(mip)});
  return {index, 0};
}

ViewHandle GpuRecorder::ReadBuffer(ResourceName name) {
  krhi::IBuffer* buffer = Buffer(name);
  if (buffer == nullptr) return {};
  if (UsageOf(name) == Usage::kWrite) read_bindings_.push_back({buffer, 1, name, -1});
  return {renderer_.BufferViewReadIndex(buffer), 0};
}

ViewHandle GpuRecorder::ReadTexture(ResourceName name) {
  krhi::ITexture* texture = Texture(name);
  if (texture == nullptr) return {};
  if (UsageOf(name) == Usage::kWrite) read_bindings_.push_back({texture, 0, name, -1});
  return {renderer_.TextureViewReadIndex(texture), 0};
}

ViewHandle GpuRecorder::WriteTextureMip(ResourceName name, std::uint32_t mip) {
  krhi::ITexture* texture = Texture(name);
  const std::uint32_t index = texture != nullptr ? renderer_.TextureMipWriteIndex(texture, mip) : 0;
  if (index != 0) {
    AddUav(texture, 0);
    write_bindings_.push_back({texture, 0, name, static_cast<std::int32_t>(mip)});
  }
  return {index, 0};
}

ViewHandle GpuRecorder::WriteBuffer(ResourceName name) {
  krhi::IBuffer* buffer = Buffer(name);
  if (buffer == nullptr) return {};
  AddUav(buffer, 1);
  write_bindings_.push_back({buffer, 1, name, -1});
  return {renderer_.BufferViewWriteIndex(buffer), 0};
}

ViewHandle GpuRecorder::WriteTexture(ResourceName name) {
  krhi::ITexture* texture = Texture(name);
  if (texture == nullptr) return {};
  AddUav(texture, 0);
  write_bindings_.push_back({texture, 0, name, -1});
  return {renderer_.TextureViewWriteIndex(texture), 0};
}

TextureSize GpuRecorder::TextureExtent(ResourceName name) {
  const krhi::ITexture* texture = Texture(name);
  if (texture == nullptr) return {};
  const krhi::TextureDesc& d = texture->Desc();
  return {d.width, d.height, d.dimension == krhi::TextureDimension::Texture3D ? d.depth : 1u};
}

std::uint32_t GpuRecorder::TextureMipCount(ResourceName name) {
  const krhi::ITexture* texture = Texture(name);
  return texture != nullptr ? texture->Desc().mip_levels : 0;
}

std::uint64_t GpuRecorder::BufferSize(ResourceName name) {
  const krhi::IBuffer* buffer = Buffer(name);
  return buffer != nullptr ? buffer->Desc().byte_size : 0;
}

// --- dispatches

void GpuRecorder::Dispatch(std::uint32_t pipeline, Bytes parameters, std::uint32_t x,
                           std::uint32_t y, std::uint32_t z) {
  if (parameters.size() > kMaxParameterBytes) {
    ReportLine("render: pass %.*s: %zu bytes of parameters (max %zu), dispatch skipped", Name(), NameData(),
               parameters.size(), kMaxParameterBytes);
    return;
  }
  const std::uint32_t constants = AcquireConstants(parameters);
  FlushRestores();
  UavBarriers();
  ReadTransitions(0x40);
  RecordDispatch(pipeline, constants, nullptr, 0, x, y, z);
}

void GpuRecorder::DispatchIndirect(std::uint32_t pipeline, Bytes parameters, ResourceName arguments,
                                   std::uint64_t offset) {
  krhi::IBuffer* args = Buffer(arguments);
  if (args == nullptr) return;
  if (parameters.size() > kMaxParameterBytes || !Fits(offset, 12, args->Desc().byte_size)) {
    ReportLine("render: pass %.*s: indirect dispatch with %zu bytes of parameters or args at %llu, skipped", Name(),
               NameData(), parameters.size(), static_cast<unsigned long long>(offset));
    return;
  }
  const std::uint32_t constants = AcquireConstants(parameters);
  FlushRestores();
  UavBarriers();
  ReadTransitions(0x40);
  RecordDispatch(pipeline, constants, args, offset, 0, 0, 0);
  RecordRestore(args, 1, arguments);
}

void GpuRecorder::RecordDispatch(std::uint32_t pipeline, std::uint32_t constants,
                                 krhi::IBuffer* arguments, std::uint64_t offset, std::uint32_t x,
                                 std::uint32_t y, std::uint32_t z) {
  const PipelineDescription info = renderer_.PipelineInfo(pipeline);
  if (!renderer_.IsFrameOpen() || info.kind != 1 || !info.compute) return;
  if (arguments == nullptr && (x == 0 || y == 0 || z == 0)) return;
  if (SkipOp(pass_name_, op_counter_, "dispatch")) return;
  CheckFrameLightingReads(declaration_, pass_name_, info.lightingReads, info.lightingNames,
                          info.lightingNameCount, pipeline, checked_pipelines_);
  renderer_.Breadcrumb(arguments != nullptr ? "indirect dispatch, pipeline" : "dispatch, pipeline",
                       pipeline);
  krhi::ICommandList& list = *context_.commandList;
  krhi::ComputeState state;
  state.pipeline = info.compute;
  state.descriptors = renderer_.GlobalBindings().descriptors;
  if (arguments != nullptr) state.indirect_params = Borrow(arguments);
  list.SetComputeState(state);
  renderer_.SetPassConstants(&list, constants);
  if (arguments != nullptr) {
    list.DispatchIndirect(offset);
  } else {
    list.Dispatch(x, y, z);
  }
}

void GpuRecorder::DispatchBound(std::uint32_t pipeline, std::span<const ResourceName> reads,
                                std::span<const ResourceName> writes, Bytes parameters,
                                std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (reads.size() > kMaxBoundTextures || writes.size() > kMaxBoundTextures) {
    ReportLine("render: pass %.*s: bound dispatch of %zu + %zu textures (max %u each), skipped", Name(), NameData(),
               reads.size(), writes.size(), kMaxBoundTextures);
    return;
  }
  std::array<krhi::ITexture*, kMaxBoundTextures> read_textures{};
  std::array<krhi::ITexture*, kMaxBoundTextures> write_textures{};
  for (std::size_t i = 0; i < reads.size(); ++i) {
    read_textures[i] = IsDeclared(reads[i]) ? Texture(reads[i]) : nullptr;
    if (read_textures[i] == nullptr) return;
  }
  for (std::size_t i = 0; i < writes.size(); ++i) {
    write_textures[i] = IsDeclared(writes[i]) ? Texture(writes[i]) : nullptr;
    if (write_textures[i] == nullptr) return;
  }
  UavBarriers();
  renderer_.DispatchBound(pipeline, std::span(read_textures.data(), reads.size()),
                          std::span(write_textures.data(), writes.size()), parameters, x, y, z);
  for (std::size_t i = 0; i < reads.size(); ++i) RecordRestore(read_textures[i], 0, reads[i]);
  for (std::size_t i = 0; i < writes.size(); ++i) RecordRestore(write_textures[i], 0, writes[i]);
}

// --- draws

void GpuRecorder::Draw(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                       std::uint32_t vertices, std::uint32_t instances) {
  if (vertices == 0 || instances == 0) return;
  RecordDraw(pipeline, parameters, targets, vertices, instances, {}, 0, false);
}

void GpuRecorder::DrawIndirect(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                               ResourceName arguments, std::uint64_t offset) {
  RecordDraw(pipeline, parameters, targets, 0, 0, arguments, offset, false);
}

void GpuRecorder::DrawMeshIndirect(std::uint32_t pipeline, Bytes parameters,
                                   const DrawTargets& targets, ResourceName arguments,
                                   std::uint64_t offset) {
  RecordDraw(pipeline, parameters, targets, 0, 0, arguments, offset, true);
}

void GpuRecorder::DrawMesh(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                           std::uint32_t groups) {
  if (groups == 0) return;
  RecordDraw(pipeline, parameters, targets, groups, 1, {}, 0, true);
}

void GpuRecorder::RecordDraw(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                             std::uint32_t a, std::uint32_t b, ResourceName arguments,
                             std::uint64_t offset, bool mesh) {
  krhi::ITexture* color = Texture(targets.color);
  if (color == nullptr) return;
  krhi::ITexture* depth = nullptr;
  if (!targets.depth.empty()) {
    depth = Texture(targets.depth);
    if (depth == nullptr) return;
  }
  krhi::IBuffer* args = nullptr;
  if (!arguments.empty()) {
    args = Buffer(arguments);
    if (args == nullptr) return;
  }
  if (parameters.size() > kMaxParameterBytes ||
      (args != nullptr && !Fits(offset, mesh ? 12 : 16, args->Desc().byte_size))) {
    ReportLine("render: pass %.*s: draw with %zu bytes of parameters or args at %llu, skipped", Name(), NameData(),
               parameters.size(), static_cast<unsigned long long>(offset));
    return;
  }
  const std::uint32_t constants = AcquireConstants(parameters);
  FlushRestores();
  UavBarriers();
  ReadTransitions(0x60);

  const PipelineDescription info = renderer_.PipelineInfo(pipeline);
  const bool ready = renderer_.IsFrameOpen() && info.kind == (mesh ? 3 : 2) &&
                     info.depth == (depth != nullptr) &&
                     (mesh ? info.meshlet != nullptr : info.graphics != nullptr);
  if (ready) {
    CheckFrameLightingReads(declaration_, pass_name_, info.lightingReads, info.lightingNames,
                            info.lightingNameCount, pipeline, checked_pipelines_);
    renderer_.Breadcrumb(mesh                ? "indirect mesh draw to target, pipeline"
                         : args != nullptr ? "indirect draw to target, pipeline"
                                           : "draw to target, pipeline",
                         pipeline);
    const krhi::RenderTargets framebuffer = renderer_.Framebuffer(color, depth);
    if (!framebuffer.colors.empty()) {
      const krhi::TextureDesc& d = color->Desc();
      krhi::Viewport viewport;
      viewport.max_x = static_cast<float>(d.width);
      viewport.max_y = static_cast<float>(d.height);
      krhi::Rect scissor{0, static_cast<std::int32_t>(d.width), 0, static_cast<std::int32_t>(d.height)};
      if (targets.width != 0 && targets.height != 0) {
        const std::int64_t w = d.width;
        const std::int64_t h = d.height;
        const std::int64_t left = std::min(w, std::max<std::int64_t>(targets.x, 0));
        const std::int64_t top = std::min(h, std::max<std::int64_t>(targets.y, 0));
        const std::int64_t right = std::min(w, std::max<std::int64_t>(left, std::int64_t{targets.x} + targets.width));
        const std::int64_t bottom = std::min(h, std::max<std::int64_t>(top, std::int64_t{targets.y} + targets.height));
        scissor = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(right),
                   static_cast<std::int32_t>(top), static_cast<std::int32_t>(bottom)};
      }
      krhi::ICommandList& list = *context_.commandList;
      const krhi::DescriptorTableHandle descriptors = renderer_.GlobalBindings().descriptors;
      const krhi::BufferHandle indirect = args != nullptr ? Borrow(args) : nullptr;
      if (mesh) {
        krhi::MeshletState state;
        state.pipeline = info.meshlet;
        state.descriptors = descriptors;
        state.targets = framebuffer;
        state.viewport = viewport;
        state.scissor = scissor;
        state.indirect_params = indirect;
        list.SetMeshletState(state);
      } else {
        krhi::GraphicsState state;
        state.pipeline = info.graphics;
        state.descriptors = descriptors;
        state.targets = framebuffer;
        state.viewport = viewport;
        state.scissor = scissor;
        state.indirect_params = indirect;
        list.SetGraphicsState(state);
      }
      renderer_.SetPassConstants(&list, constants);
      if (mesh) {
        if (args != nullptr) {
          list.DispatchMeshIndirect(offset, 1);
        } else {
          list.DispatchMesh(a, b, 1);
        }
      } else if (args != nullptr) {
        list.DrawIndirect(offset, 1);
      } else {
        krhi::DrawArguments draw;
        draw.vertex_count = a;
        draw.instance_count = b;
        list.Draw(draw);
      }
    }
  }
  if (args != nullptr) RecordRestore(args, 1, arguments);
  RecordRestore(color, 0, targets.color);
  if (depth != nullptr) RecordRestore(depth, 0, targets.depth);
}

void GpuRecorder::SceneView(const SceneViewRequest& request) {
  krhi::ITexture* textures[3] = {};
  const ResourceName names[3] = {request.albedo, request.normal, request.emissive};
  for (int i = 0; i < 3; ++i) {
    textures[i] = IsDeclared(names[i]) ? Texture(names[i]) : nullptr;
    if (textures[i] == nullptr) return;
  }
  FlushRestores();
  UavBarriers();
  renderer_.RenderSceneView(context_.commandList, request.view, textures[0], textures[1], textures[2]);
  for (krhi::ITexture* t : textures) AddUav(t, 0);
}

// --- uploads, clears, copies

void GpuRecorder::UploadTexture(ResourceName name, Bytes data, std::uint32_t row_pitch,
                                std::uint32_t mip) {
  krhi::ITexture* texture = Texture(name);
  if (texture == nullptr || data.empty()) return;
  const krhi::TextureDesc& d = texture->Desc();
  bool fits = mip < d.mip_levels && mip < 32;
  if (fits) {
    const std::uint64_t rows = std::max(1u, d.height >> mip);
    const std::uint64_t slices =
        d.dimension == krhi::TextureDimension::Texture3D ? std::max(1u, d.depth >> mip) : 1u;
    // rowPitch x rows fits 64 bits; the slices are checked by division so nothing wraps.
    const std::uint64_t slice_bytes = std::uint64_t{row_pitch} * rows;
    fits = slice_bytes == 0 || data.size() / slice_bytes >= slices;
  }
  if (!fits) {
    ReportLine("render: pass %.*s: upload of %zu bytes to mip %u of %.*s is short or out of range, skipped", Name(),
               NameData(), data.size(), mip, static_cast<int>(name.size()), name.data());
    return;
  }
  FlushIfTouched(texture, 0);
  UavBarriers();
  context_.commandList->WriteTexture(Borrow(texture), 0, mip, data, row_pitch);
  RecordRestore(texture, 0, name);
}

void GpuRecorder::UploadBuffer(ResourceName name, Bytes data, std::uint64_t offset) {
  krhi::IBuffer* buffer = Buffer(name);
  if (buffer == nullptr || data.empty()) return;
  if (!Fits(offset, data.size(), buffer->Desc().byte_size)) {
    ReportLine("render: pass %.*s: upload of %zu bytes at %llu overruns %.*s, skipped", Name(), NameData(),
               data.size(), static_cast<unsigned long long>(offset), static_cast<int>(name.size()), name.data());
    return;
  }
  FlushRestores();
  UavBarriers();
  if (SkipOp(pass_name_, op_counter_, "buffer upload")) return;
  context_.commandList->WriteBuffer(Borrow(buffer), data, offset);
  RecordRestore(buffer, 1, name);
}

void GpuRecorder::ClearBuffer(ResourceName name, std::uint32_t value) {
  krhi::IBuffer* buffer = Buffer(name);
  if (buffer == nullptr) return;
  if (SkipOp(pass_name_, op_counter_, "buffer clear")) return;
  AddUav(buffer, 1);
  FlushIfTouched(buffer, 1);
  UavBarriers();
  context_.commandList->ClearBufferUInt(Borrow(buffer), value);
  RecordRestore(buffer, 1, name);
}

void GpuRecorder::ClearTextureUint(ResourceName name, std::uint32_t value) {
  krhi::ITexture* texture = Texture(name);
  if (texture == nullptr) return;
  FlushIfTouched(texture, 0);
  UavBarriers();
  context_.commandList->ClearTextureUInt(Borrow(texture), krhi::kAllSubresources, value);
  RecordRestore(texture, 0, name);
}

void GpuRecorder::ClearTextureFloat(ResourceName name, float r, float g, float b, float a) {
  krhi::ITexture* texture = Texture(name);
  if (texture == nullptr) return;
  FlushIfTouched(texture, 0);
  UavBarriers();
  context_.commandList->ClearTextureFloat(Borrow(texture), krhi::kAllSubresources, {r, g, b, a});
  RecordRestore(texture, 0, name);
}

void GpuRecorder::CopyTexture(ResourceName source, TextureRegion source_region,
                              ResourceName destination, TextureRegion destination_region) {
  krhi::ITexture* from = Texture(source);
  krhi::ITexture* to = Texture(destination);
  if (from == nullptr || to == nullptr) return;
  FlushIfTouched(from, 0, to, 0);
  UavBarriers();
  krhi::TextureSlice from_slice;
  from_slice.y = source_region.firstRow;
  from_slice.height = source_region.rowCount != 0 ? source_region.rowCount : krhi::TextureSlice::kWhole;
  from_slice.mip_level = source_region.mip;
  krhi::TextureSlice to_slice;
  to_slice.y = destination_region.firstRow;
  const std::uint32_t rows =
      destination_region.rowCount != 0 ? destination_region.rowCount : source_region.rowCount;
  to_slice.height = rows != 0 ? rows : krhi::TextureSlice::kWhole;
  to_slice.mip_level = destination_region.mip;
  context_.commandList->CopyTexture(Borrow(to), to_slice, Borrow(from), from_slice);
  RecordRestore(from, 0, source);
  RecordRestore(to, 0, destination);
}

void GpuRecorder::CopyBuffer(ResourceName source, ResourceName destination, std::uint64_t size,
                             std::uint64_t source_offset, std::uint64_t destination_offset) {
  if (size == 0) return;
  krhi::IBuffer* from = Buffer(source);
  krhi::IBuffer* to = Buffer(destination);
  if (from == nullptr || to == nullptr) return;
  FlushIfTouched(from, 1, to, 1);
  UavBarriers();
  context_.commandList->CopyBuffer(Borrow(to), destination_offset, Borrow(from), source_offset, size);
  RecordRestore(from, 1, source);
  RecordRestore(to, 1, destination);
}

// --- native access

NativeCommandList GpuRecorder::NativeCommands() {
  if (!renderer_.IsFrameOpen()) return {};
  renderer_.Breadcrumb("native commands", -1);
  FlushRestores();
  UavBarriers();
  krhi::ICommandList& list = *context_.commandList;
  list.ClearState();
  list.CommitBarriers();
  krhi::IDevice* device = renderer_.Device();
  if (device != nullptr && device->Api() == krhi::GraphicsApi::Vulkan) {
    if (auto* vulkan = dynamic_cast<krhi::vulkan::IDevice*>(device)) {
      return {2, reinterpret_cast<void*>(vulkan->NativeCommandBuffer(list))};
    }
  }
  return {};
}

void GpuRecorder::ResetState() { context_.commandList->ClearState(); }

NativeTextureInfo GpuRecorder::NativeTexture(ResourceName name) {
  krhi::ITexture* texture = IsDeclared(name) ? Texture(name) : nullptr;
  if (texture == nullptr) return {};
  const Usage usage = UsageOf(name);
  if (usage == Usage::kWrite) AddUav(texture, 0);
  krhi::IDevice* device = renderer_.Device();
  auto* vulkan = device != nullptr && device->Api() == krhi::GraphicsApi::Vulkan
                     ? dynamic_cast<krhi::vulkan::IDevice*>(device)
                     : nullptr;
  if (vulkan == nullptr) return {};
  const krhi::TextureDesc& d = texture->Desc();
  NativeTextureInfo info;
  info.resource = reinterpret_cast<void*>(vulkan->NativeImage(Borrow(texture)));
  info.format = static_cast<std::uint32_t>(krhi::vulkan::ToVkFormat(d.format));
  info.width = d.width;
  info.height = d.height;
  info.mipLevels = d.mip_levels;
  info.arraySize = d.array_size;
  info.allowsUnorderedAccess = d.is_uav ? 1 : 0;
  info.usage = static_cast<std::uint8_t>(usage);
  return info;
}

}  // namespace detail

void RecordScratch::Reserve(std::size_t entries) {
  uavResources.reserve(entries);
  restores.reserve(entries);
  readBindings.reserve(2 * entries);
  writeBindings.reserve(2 * entries);
}

void RecordGpu(const Declaration& declaration, std::string_view pass_name,
               ConstantPool::State& constants, SeenResources::State& seen, RecordScratch& scratch,
               const graph::PassContext& context, KernelRenderer& renderer,
               const RecordCallback& callback) {
  if (context.commandList == nullptr) return;
  scratch.uavResources.clear();
  scratch.restores.clear();
  scratch.readBindings.clear();
  scratch.writeBindings.clear();
  detail::GpuRecorder recorder(renderer, context, constants, seen, declaration, pass_name, scratch);
  if (callback) callback(recorder);
  recorder.FinishPass();
}

}  // namespace kemlin::render::pass
