#include "engine/render/internal/pipeline_table.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "engine/log/api/log.h"
#include "engine/render/internal/shader_scan.h"

namespace kemlin::render {
namespace {

krhi::ComputePipelineHandle CompileCompute(krhi::IDevice& device, const krhi::ShaderHandle& shader,
                                           std::span<const krhi::BindingLayoutHandle> layouts) {
  krhi::ComputePipelineDesc desc;
  desc.cs = shader;
  // The library's pipelines take one layout: the global one comes first.
  if (!layouts.empty()) desc.layout = layouts.front();
  return device.CreateComputePipeline(desc);
}

}  // namespace

krhi::ShaderHandle CreateShader(krhi::IDevice& device, GraphicsBackend backend,
                                krhi::ShaderType stage, const ShaderBlobPair& blobs) {
  const std::span<const std::byte> code =
      backend == GraphicsBackend::D3d12 ? blobs.dxil : blobs.spirv;
  if (code.empty()) return nullptr;
  krhi::ShaderDesc desc;
  desc.type = stage;
  desc.entry_name = "main";
  return device.CreateShader(desc, code);
}

PipelineTable::PipelineTable(krhi::IDevice* device, std::vector<krhi::BindingLayoutHandle> layouts,
                             CompileQueue* queue)
    : device_(device), layouts_(std::move(layouts)), queue_(queue) {
  records_.emplace_back();  // id 0: no pipeline
}

std::uint32_t PipelineTable::Add(PipelineRecord record) {
  records_.push_back(std::move(record));
  return static_cast<std::uint32_t>(records_.size() - 1);
}

PipelineRecord* PipelineTable::Find(std::uint32_t id) {
  return id == 0 || id >= records_.size() ? nullptr : &records_[id];
}
const PipelineRecord* PipelineTable::Find(std::uint32_t id) const {
  return id == 0 || id >= records_.size() ? nullptr : &records_[id];
}

std::uint32_t PipelineTable::AddComputePipeline(const krhi::ShaderHandle& shader) {
  if (!shader || device_ == nullptr) return 0;
  PipelineRecord record;
  record.kind = PipelineKind::Compute;
  if (queue_ != nullptr) {
    auto pending = std::make_shared<PendingCompute>();
    pending->device = device_;
    pending->shader = shader;
    pending->layout_count =
        static_cast<std::uint32_t>(std::min(layouts_.size(), pending->layouts.size()));
    std::copy_n(layouts_.begin(), pending->layout_count, pending->layouts.begin());
    queue_->Post([pending] {
      pending->result = CompileCompute(*pending->device, pending->shader,
                                       std::span(pending->layouts.data(), pending->layout_count));
    });
    record.pending = std::move(pending);
    pending_compiles_ = true;
  } else {
    record.compute = CompileCompute(*device_, shader, layouts_);
    if (!record.compute) return 0;
  }
  return Add(std::move(record));
}

std::uint32_t PipelineTable::NoteLightingReads(std::uint32_t id, const ShaderBlobPair& a,
                                               const ShaderBlobPair& b, const ShaderBlobPair& c) {
  PipelineRecord* record = Find(id);
  if (record == nullptr) return id;
  for (const ShaderBlobPair* pair : {&a, &b, &c}) {
    ScanStructMemberReads(pair->spirv, "FrameLighting", [&](std::string_view name) {
      auto at = std::find(lighting_members_.begin(), lighting_members_.end(), name);
      if (at == lighting_members_.end()) {
        if (lighting_members_.size() >= kMaxLightingMembers) return;
        lighting_members_.emplace_back(name);
        at = lighting_members_.end() - 1;
      }
      record->lighting_reads |= std::uint64_t{1} << (at - lighting_members_.begin());
    });
  }
  return id;
}

std::vector<std::uint32_t> PipelineTable::ResolvePipelines() {
  std::vector<std::uint32_t> failed;
  if (!pending_compiles_) return failed;
  if (queue_ != nullptr) queue_->WaitAll();
  for (std::uint32_t id = 1; id < records_.size(); ++id) {
    PipelineRecord& record = records_[id];
    if (!record.pending) continue;
    record.compute = std::exchange(record.pending->result, nullptr);
    record.pending.reset();
    if (!record.compute) {
      failed.push_back(id);
      KEMLIN_LOG_ERROR("render: compute pipeline {} failed to compile; its dispatches are skipped",
                       id);
    }
  }
  pending_compiles_ = false;
  return failed;
}

}  // namespace kemlin::render
