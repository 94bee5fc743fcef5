#include "engine/render/pass/api/derive.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/api/kernel_renderer.h"
#include "engine/render/api/library_format.h"
#include "engine/render/pass/api/gpu_recorder.h"
#include "engine/render/pass/api/pass_state.h"
#include "engine/render/pass/api/report.h"
#include "engine/render/pass/api/trace_recorder.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render::pass {
namespace {

// Everything a frame needs to record one pass; made once per derivation and never
// changed, so copies of the pass callback share it across threads.
struct Captured {
  kecs::world_impl* world = nullptr;
  Renderer* renderer = nullptr;
  std::shared_ptr<ConstantPool::State> constant_pool;
  std::shared_ptr<SeenResources::State> seen_resources;
  Declaration declaration;
  Record record;
  std::string name;
  // The GPU recorder's lists, refilled by every recording of this pass (never two at once).
  mutable RecordScratch scratch;
};

// Declarations and render records number their formats alike.
static_assert(static_cast<int>(Format::kR10G10B10A2Unorm) == static_cast<int>(TextureFormat::R10G10B10A2Unorm) &&
              static_cast<int>(Format::kBc7UnormSrgb) == static_cast<int>(TextureFormat::Bc7UnormSrgb));
krhi::Format GpuFormat(Format format) {
  return LibraryFormat(static_cast<TextureFormat>(format));
}

bool Writes(std::uint32_t writes, std::string_view name) {
  for (const ResourceAccess& access : AccessLists::Entries(writes)) {
    if (access.name == name) return true;
  }
  return false;
}

// The first constant buffer the pass may write, or null. Constant buffers are bound
// read-only; only a copy may fill them.
const BufferCreate* WritableConstantBuffer(const Declaration& declaration) {
  for (const BufferCreate& buffer : BufferLists::Entries(declaration.buffers)) {
    if (buffer.constant != 1) continue;
    const bool by_usage = buffer.usage != Usage::kConstantRead && buffer.usage != Usage::kCopyWrite;
    if (by_usage || Writes(declaration.writes, buffer.name)) return &buffer;
  }
  return nullptr;
}

std::uint32_t GraphAccesses(std::uint32_t list) {
  std::vector<graph::ResourceAccess> out;
  for (const ResourceAccess& access : AccessLists::Entries(list))
    out.push_back({access.name, UsageState(access.usage), access.optional});
  return graph::ResourceLists::Intern(out);
}

graph::TextureCreate GraphTexture(const TextureCreate& texture) {
  graph::TextureCreate out{texture.name, {}, UsageState(texture.usage), texture.persistent};
  krhi::TextureDesc& desc = out.desc;
  desc.width = texture.width;
  desc.height = texture.height;
  const bool volume = texture.depth > 1;
  const std::uint32_t layers = texture.array_size == 0 ? 1 : texture.array_size;
  if (volume) {
    desc.dimension = krhi::TextureDimension::Texture3D;
  } else if (layers >= 2 || texture.array == 1) {
    desc.dimension = krhi::TextureDimension::Texture2DArray;
  } else {
    desc.dimension = krhi::TextureDimension::Texture2D;
  }
  desc.depth = volume ? texture.depth : 1;
  desc.array_size = volume ? 1 : layers;
  desc.mip_levels = texture.mip_levels == 0 ? 1 : texture.mip_levels;
  desc.sample_count = 1;
  desc.sample_quality = 0;
  desc.format = GpuFormat(texture.format);
  desc.debug_name = std::string(texture.name);
  desc.is_shader_resource = true;
  desc.is_render_target = texture.render_target == 1 || texture.usage == Usage::kRenderTarget;
  desc.is_uav = texture.usage == Usage::kWrite;
  desc.initial_state = krhi::ResourceStates::Unknown;
  return out;
}

graph::BufferCreate GraphBuffer(const BufferCreate& buffer) {
  graph::BufferCreate out{buffer.name, {}, UsageState(buffer.usage), buffer.persistent};
  krhi::BufferDesc& desc = out.desc;
  desc.byte_size = buffer.byte_size;
  desc.debug_name = std::string(buffer.name);
  desc.initial_state = krhi::ResourceStates::Common;
  if (buffer.constant == 1) {
    desc.is_constant_buffer = true;
  } else {
    desc.struct_stride = buffer.stride;
    desc.can_have_uavs = true;
    desc.can_have_raw_views = true;
    desc.is_draw_indirect_args = buffer.indirect_args == 1;
  }
  return out;
}

std::uint32_t GraphTextures(std::uint32_t list) {
  std::vector<graph::TextureCreate> out;
  for (const TextureCreate& texture : TextureLists::Entries(list)) out.push_back(GraphTexture(texture));
  return graph::TextureLists::Intern(out);
}

std::uint32_t GraphBuffers(std::uint32_t list) {
  std::vector<graph::BufferCreate> out;
  for (const BufferCreate& buffer : BufferLists::Entries(list)) out.push_back(GraphBuffer(buffer));
  return graph::BufferLists::Intern(out);
}

void LeaveOut(kecs::entity pass) {
  pass.remove<graph::RenderPass>();
  pass.remove<graph::SideEffect>();
  pass.remove<graph::Reads>();
  pass.remove<graph::Writes>();
  pass.remove<graph::Creates>();
  pass.remove<graph::PassExecute>();
}

template <class Tag>
void SetTag(kecs::entity pass, bool on) {
  if (on) {
    pass.add<Tag>();
  } else {
    pass.remove<Tag>();
  }
}

// Records the pass on the GPU: a GPU recorder over the renderer writes the record
// callback's commands into the frame's command list. Only a renderer that records frames
// hands out command lists, and that renderer is a KernelRenderer.
void RecordOnGpu(const Captured& captured, const graph::PassContext& context) {
  auto* kernel = dynamic_cast<KernelRenderer*>(captured.renderer);
  const RecordCallback* record = GetRecordCallback(captured.record.callback);
  if (kernel == nullptr || record == nullptr || !*record) return;
  RecordGpu(captured.declaration, captured.name, *captured.constant_pool, *captured.seen_resources,
            captured.scratch, context, *kernel, *record);
}

// Without a GPU, the trace recorder writes what the pass would record into the render
// world's CommandTrace, when there is one.
void RecordOnTrace(const Captured& captured) {
  const kecs::world world = kecs::world::view(captured.world);
  CommandTrace* trace = world.get_mut<CommandTrace>();
  const RecordCallback* record = GetRecordCallback(captured.record.callback);
  if (record == nullptr || !*record) return;
  RecordTrace(captured.declaration, captured.name, captured.seen_resources.get(), trace, *record);
}

}  // namespace

void Derive(kecs::world& world, kecs::entity pass, Renderer* renderer, const Declaration& declaration,
            const Record& record) {
  if (const BufferCreate* buffer = WritableConstantBuffer(declaration)) {
    // A nameless buffer is no binding anyone could misuse; the check ends there.
    if (!buffer->name.empty()) {
      const std::string name = pass.name();
      ReportLine("render: pass %.*s: constant buffer %.*s declared writable (use Usage::kConstantRead), pass left out",
                 static_cast<int>(name.size()), name.data(), static_cast<int>(buffer->name.size()),
                 buffer->name.data());
      LeaveOut(pass);
      return;
    }
  }

  pass.set(graph::RenderPass{declaration.stage, declaration.order});
  SetTag<graph::SideEffect>(pass, declaration.side_effect == 1);
  SetTag<graph::AsyncCompute>(pass, declaration.async_compute == 1);
  if (declaration.reads != 0) {
    pass.set(graph::Reads{GraphAccesses(declaration.reads)});
  } else {
    pass.remove<graph::Reads>();
  }
  if (declaration.writes != 0) {
    pass.set(graph::Writes{GraphAccesses(declaration.writes)});
  } else {
    pass.remove<graph::Writes>();
  }
  if (declaration.textures != 0 || declaration.buffers != 0) {
    pass.set(graph::Creates{GraphTextures(declaration.textures), GraphBuffers(declaration.buffers)});
  } else {
    pass.remove<graph::Creates>();
  }

  auto captured = std::make_shared<Captured>();
  captured->world = world.impl();
  captured->renderer = renderer;
  if (const ConstantPool* pool = world.get<ConstantPool>()) captured->constant_pool = pool->state;
  if (const SeenResources* seen = world.get<SeenResources>()) captured->seen_resources = seen->state;
  captured->declaration = declaration;
  captured->record = record;
  captured->name = pass.name();
  captured->scratch.Reserve(AccessLists::Entries(declaration.reads).size() +
                            AccessLists::Entries(declaration.writes).size() +
                            TextureLists::Entries(declaration.textures).size() +
                            BufferLists::Entries(declaration.buffers).size());

  pass.set(graph::PassExecute{graph::AddPassCallback(
      [captured = std::shared_ptr<const Captured>(std::move(captured))](const graph::PassContext& context) {
        const RecordCallback* callback = GetRecordCallback(captured->record.callback);
        if (callback == nullptr || !*callback) return;
        if (captured->renderer != nullptr && context.commandList != nullptr && captured->constant_pool &&
            captured->seen_resources) {
          RecordOnGpu(*captured, context);
        } else {
          RecordOnTrace(*captured);
        }
      })});
}

}  // namespace kemlin::render::pass
