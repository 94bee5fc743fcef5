#include "engine/render/internal/vk_pass_probe.h"

#include "engine/render/internal/vk_statistics.h"

namespace kemlin::render {
namespace {

VkCommandBuffer Native(std::uint64_t buffer) { return reinterpret_cast<VkCommandBuffer>(buffer); }

class VkPassProbe final : public PassProbe, public NativeQueryProbe {
 public:
  VkPassProbe(krhi::vulkan::IDevice* device, const VkProbeCalls& calls, bool mesh, bool per_draw)
      : PassProbe(device, true, mesh ? 64 : 48, per_draw), vulkan_(device), calls_(calls), mesh_(mesh) {
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
    info.queryCount = per_draw ? 32768 : 1024;
    info.pipelineStatistics = mesh ? 0x1CC7u : 0x4C7u;
    if (!Enabled() || calls_.vkCreateQueryPool(calls_.device, &info, nullptr, &pool_) != VK_SUCCESS) {
      pool_ = VK_NULL_HANDLE;
    }
    if (pool_ != VK_NULL_HANDLE && per_draw) SetActiveProbe(this);
  }
  ~VkPassProbe() override {
    ClearActiveProbe(this);
    if (pool_ != VK_NULL_HANDLE) calls_.vkDestroyQueryPool(calls_.device, pool_, nullptr);
  }
  bool HasPool() const { return pool_ != VK_NULL_HANDLE; }

  // Called by the command wrappers while a list of this probe's device records a draw or
  // dispatch inside a pass.
  std::optional<std::uint32_t> BeginNative(VkCommandBuffer buffer, bool compute) override {
    const ListMatch on_buffer = [&](const krhi::ICommandList* list) {
      return vulkan_->NativeCommandBuffer(*list) == buffer;
    };
    if (!HasOpenPass(on_buffer)) return std::nullopt;
    const std::optional<std::uint32_t> index = BeginDrawQuery(on_buffer, PipelineNameForDraw(buffer, compute));
    if (index) calls_.vkCmdBeginQuery(buffer, pool_, *index, 0);
    return index;
  }
  void EndNative(VkCommandBuffer buffer, std::uint32_t index) override { calls_.vkCmdEndQuery(buffer, pool_, index); }

 protected:
  void ResetQueries(krhi::ICommandList* list, std::uint32_t first, std::uint32_t count) override {
    if (pool_ == VK_NULL_HANDLE) return;
    list->ClearState();
    list->RecordNative("vkCmdResetQueryPool", [this, first, count](std::uint64_t buffer) {
      calls_.vkCmdResetQueryPool(Native(buffer), pool_, first, count);
    });
  }
  void BeginQuery(krhi::ICommandList* list, std::uint32_t index) override {
    if (pool_ == VK_NULL_HANDLE) return;
    list->ClearState();
    list->RecordNative("vkCmdBeginQuery", [this, index](std::uint64_t buffer) {
      calls_.vkCmdBeginQuery(Native(buffer), pool_, index, 0);
    });
  }
  void EndQuery(krhi::ICommandList* list, std::uint32_t index) override {
    if (pool_ == VK_NULL_HANDLE) return;
    list->ClearState();
    list->RecordNative("vkCmdEndQuery", [this, index](std::uint64_t buffer) {
      calls_.vkCmdEndQuery(Native(buffer), pool_, index);
    });
  }
  void ResolveQueries(krhi::ICommandList* list, std::uint32_t first, std::uint32_t count,
                      const krhi::BufferHandle& readback) override {
    if (pool_ == VK_NULL_HANDLE) return;
    list->ClearState();
    const VkBuffer target = vulkan_->NativeBuffer(readback);
    const std::uint64_t stride = ResultSize();
    list->RecordNative("vkCmdCopyQueryPoolResults", [this, first, count, target, stride](std::uint64_t buffer) {
      calls_.vkCmdCopyQueryPoolResults(Native(buffer), pool_, first, count, target, 0, stride,
                                       VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
      VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      calls_.vkCmdPipelineBarrier(Native(buffer), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                  &barrier, 0, nullptr, 0, nullptr);
    });
  }
  PassStatistics DecodeStatistics(const std::byte* raw) const override { return DecodeVulkanStatistics(raw, mesh_); }

 private:
  krhi::vulkan::IDevice* vulkan_;
  VkProbeCalls calls_;
  bool mesh_;
  VkQueryPool pool_ = VK_NULL_HANDLE;
};

}  // namespace

std::unique_ptr<PassProbe> CreateVkPassProbe(krhi::vulkan::IDevice* device, const VkProbeCalls& calls,
                                             bool statistics, bool mesh, bool per_draw) {
  if (device == nullptr || !statistics) return nullptr;
  auto probe = std::make_unique<VkPassProbe>(device, calls, mesh, per_draw);
  if (!probe->Enabled() || !probe->HasPool()) return nullptr;
  return probe;
}

}  // namespace kemlin::render
