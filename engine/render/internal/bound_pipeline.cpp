#include "engine/render/internal/bound_pipeline.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace kemlin::render {
namespace {

// The frame's textures as library handles that do not own them.
krhi::TextureHandle Borrowed(krhi::ITexture* texture) {
  return krhi::TextureHandle(krhi::TextureHandle(), texture);
}

std::span<const std::uint8_t> KindsOf(const BoundPipelineDesc& desc) {
  if (desc.sampler_kinds == nullptr) return {};
  return {desc.sampler_kinds, static_cast<std::size_t>(desc.sampler_kind_count)};
}

bool SameKey(const BoundConstants& record, const BoundPipelineDesc& desc) {
  const auto kinds = KindsOf(desc);
  return record.constants_space == desc.constants_space &&
         record.constants_slot == desc.constants_slot &&
         record.constants_size == desc.constants_size &&
         record.first_sampler_slot == desc.first_sampler_slot &&
         record.vulkan_offsets == desc.vulkan_offsets &&
         record.sampler_kinds.size() == kinds.size() &&
         std::equal(kinds.begin(), kinds.end(), record.sampler_kinds.begin());
}

std::uint32_t RoundedConstantBytes(std::uint32_t size) {
  const std::uint64_t rounded = (std::uint64_t{size} + 255u) / 256u * 256u;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(256u, rounded));
}

}  // namespace

BoundConstants* BoundConstantsList::FindOrCreate(krhi::IDevice& device,
                                                 const BoundPipelineDesc& desc) {
  std::lock_guard lock(mutex_);
  for (BoundConstants& record : records_) {
    if (SameKey(record, desc)) return &record;
  }
  const auto kinds = KindsOf(desc);
  std::vector<krhi::SamplerHandle> samplers;
  for (std::uint8_t kind : kinds) {
    krhi::SamplerDesc sampler;
    sampler.filter = kind == 1 ? krhi::SamplerFilter::Linear : krhi::SamplerFilter::Point;
    sampler.address = krhi::SamplerAddress::Clamp;
    sampler.max_anisotropy = 1.0f;
    krhi::SamplerHandle made = device.CreateSampler(sampler);
    if (!made) return nullptr;
    samplers.push_back(std::move(made));
  }
  BoundConstants& record = records_.emplace_back();
  record.constants_space = desc.constants_space;
  record.constants_slot = desc.constants_slot;
  record.constants_size = desc.constants_size;
  record.first_sampler_slot = desc.first_sampler_slot;
  record.vulkan_offsets = desc.vulkan_offsets;
  record.sampler_kinds.assign(kinds.begin(), kinds.end());
  record.samplers = std::move(samplers);
  return &record;
}

void BoundConstantsList::BeginFrame() {
  std::lock_guard lock(mutex_);
  for (BoundConstants& record : records_) {
    std::lock_guard record_lock(record.mutex);
    record.next = 0;
  }
}

std::size_t BoundConstantsList::Size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::size_t BoundPipeline::SetKeyHash::operator()(const SetKey& key) const {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const auto& [resource, id] : key.resources) {
    h ^= reinterpret_cast<std::uintptr_t>(resource);
    h *= 0x100000001b3ull;
    h ^= id;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h);
}

std::shared_ptr<BoundPipeline> BoundPipeline::Create(krhi::IDevice& device, std::uint8_t backend,
                                                     const ShaderBlobPair& code,
                                                     const BoundPipelineDesc& desc,
                                                     BoundConstantsList& constants) {
  const std::span<const std::byte> blob = backend == 1 ? code.dxil : code.spirv;
  if (blob.empty() || desc.entry_point == nullptr || desc.entry_point[0] == '\0' ||
      desc.texture_space == desc.constants_space || desc.input_count < 0) {
    return nullptr;
  }
  auto pipeline = std::shared_ptr<BoundPipeline>(new BoundPipeline());
  pipeline->first_texture_slot_ = desc.first_texture_slot;
  pipeline->input_count_ = static_cast<std::uint32_t>(desc.input_count);
  pipeline->output_count_ = desc.output_count;
  pipeline->constants_size_ = desc.constants_size;
  pipeline->textures_first_ = desc.texture_space < desc.constants_space;
  if (desc.constants_size != 0 || desc.sampler_kind_count != 0) {
    // A layout whose samplers cannot be made leaves the pipeline without constants.
    pipeline->constants_ = constants.FindOrCreate(device, desc);
  }

  std::uint32_t descriptors = pipeline->input_count_ + pipeline->output_count_;
  if (pipeline->constants_ != nullptr) {
    descriptors += 1 + static_cast<std::uint32_t>(pipeline->constants_->samplers.size());
  }
  krhi::BindingLayoutDesc layout;
  layout.push_constant_bytes = 0;
  layout.max_descriptors = std::max<std::uint32_t>(descriptors, 1);
  pipeline->layout_ = device.CreateBindingLayout(layout);
  if (!pipeline->layout_) return nullptr;

  krhi::ShaderDesc shader_desc;
  shader_desc.type = krhi::ShaderType::Compute;
  shader_desc.entry_name = desc.entry_point;
  krhi::ShaderHandle shader = device.CreateShader(shader_desc, blob);
  if (!shader) return nullptr;
  krhi::ComputePipelineDesc pipeline_desc;
  pipeline_desc.cs = std::move(shader);
  pipeline_desc.layout = pipeline->layout_;
  pipeline->pipeline_ = device.CreateComputePipeline(pipeline_desc);
  if (!pipeline->pipeline_) return nullptr;
  return pipeline;
}

bool BoundPipeline::Dispatch(krhi::IDevice& device, krhi::ICommandList& list,
                             std::span<krhi::ITexture* const> inputs,
                             std::span<krhi::ITexture* const> outputs,
                             std::span<const std::byte> constants, std::uint32_t x, std::uint32_t y,
                             std::uint32_t z) {
  if (inputs.size() != input_count_ || outputs.size() != output_count_ ||
      constants.size() > constants_size_) {
    return false;
  }
  const auto missing = [](const krhi::ITexture* t) { return t == nullptr; };
  if (std::any_of(inputs.begin(), inputs.end(), missing) ||
      std::any_of(outputs.begin(), outputs.end(), missing)) {
    return false;
  }

  // The constant buffer of this dispatch: the pool's next one, made when all are in use.
  krhi::BufferHandle constant_buffer;
  if (constants_ != nullptr) {
    std::lock_guard lock(constants_->mutex);
    if (constants_->next == constants_->buffers.size()) {
      krhi::BufferDesc desc;
      desc.byte_size = RoundedConstantBytes(constants_->constants_size);
      desc.is_constant_buffer = true;
      desc.initial_state = krhi::ResourceStates::ConstantBuffer;
      desc.keep_initial_state = true;
      desc.debug_name = "bound constants " + std::to_string(constants_->buffers.size());
      krhi::BufferHandle made = device.CreateBuffer(desc);
      if (!made) return false;
      constants_->buffers.push_back(std::move(made));
    }
    constant_buffer = constants_->buffers[constants_->next++];
  }

  std::lock_guard lock(mutex_);
  items_.clear();
  key_.resources.clear();
  const std::uint32_t texture_count = input_count_ + output_count_;
  const std::uint32_t constant_count =
      constants_ == nullptr ? 0 : 1 + static_cast<std::uint32_t>(constants_->samplers.size());
  const std::uint32_t texture_base = textures_first_ ? 0 : constant_count;
  const std::uint32_t constant_base = textures_first_ ? texture_count : 0;
  for (std::uint32_t i = 0; i < input_count_; ++i) {
    items_.push_back({texture_base + i, krhi::DescriptorKind::TextureSrv, Borrowed(inputs[i]),
                      krhi::Format::Unknown, krhi::kAllSubresources});
  }
  for (std::uint32_t i = 0; i < output_count_; ++i) {
    items_.push_back({texture_base + input_count_ + i, krhi::DescriptorKind::TextureUav,
                      Borrowed(outputs[i]), krhi::Format::Unknown,
                      krhi::TextureSubresourceSet{0, 1, 0, krhi::TextureSubresourceSet::kAll}});
  }
  if (constants_ != nullptr) {
    items_.push_back({constant_base, krhi::DescriptorKind::ConstantBuffer, constant_buffer});
    for (std::size_t i = 0; i < constants_->samplers.size(); ++i) {
      items_.push_back({constant_base + 1 + static_cast<std::uint32_t>(i),
                        krhi::DescriptorKind::Sampler, constants_->samplers[i]});
    }
  }
  for (const krhi::DescriptorItem& item : items_) {
    key_.resources.emplace_back(item.resource.get(), item.resource->Id());
  }

  krhi::DescriptorTableHandle set;
  if (auto found = current_.find(key_); found != current_.end()) {
    set = found->second;
  } else {
    set = device.CreateDescriptorTable(layout_);
    if (!set) return false;
    device.ResizeDescriptorTable(set, static_cast<std::uint32_t>(items_.size()), false);
    for (const krhi::DescriptorItem& item : items_) {
      if (!device.WriteDescriptorTable(set, item)) return false;
    }
    if (current_.size() >= kSetsPerGeneration) {
      // The last generation's sets go in bulk; the one just full stays alive one more.
      previous_.clear();
      std::swap(current_, previous_);
    }
    current_.emplace(key_, set);
  }

  if (constants_ != nullptr && !constants.empty()) list.WriteBuffer(constant_buffer, constants, 0);
  krhi::ComputeState state;
  state.pipeline = pipeline_;
  state.descriptors = std::move(set);
  list.SetComputeState(state);
  list.Dispatch(x, y, z);
  return true;
}

std::size_t BoundPipeline::CachedSets() const {
  std::lock_guard lock(mutex_);
  return current_.size();
}
std::size_t BoundPipeline::PreviousCachedSets() const {
  std::lock_guard lock(mutex_);
  return previous_.size();
}

}  // namespace kemlin::render
