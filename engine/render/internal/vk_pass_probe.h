#pragma once

// The Vulkan pass probe: a pipeline-statistics query pool whose queries the probe's ring
// resets, begins, ends and copies into its readback buffers through native commands
// recorded in order on the krhi command lists.

#include <vulkan/vulkan_core.h>

#include <memory>

#include "engine/render/internal/pass_probe.h"
#include "libs/krhi/api/vulkan.h"

namespace kemlin::render {

struct VkProbeCalls {
  VkDevice device = VK_NULL_HANDLE;
  PFN_vkCreateQueryPool vkCreateQueryPool = nullptr;
  PFN_vkDestroyQueryPool vkDestroyQueryPool = nullptr;
  PFN_vkCmdResetQueryPool vkCmdResetQueryPool = nullptr;
  PFN_vkCmdBeginQuery vkCmdBeginQuery = nullptr;
  PFN_vkCmdEndQuery vkCmdEndQuery = nullptr;
  PFN_vkCmdCopyQueryPoolResults vkCmdCopyQueryPoolResults = nullptr;
  PFN_vkCmdPipelineBarrier vkCmdPipelineBarrier = nullptr;
};

// Null without a device, without statistics wanted, or when the pool cannot be made.
// Statistics: the six of vertices to compute invocations (mask 0x4C7), with task and mesh
// invocations when `mesh` (0x1CC7); 1024 queries, 32768 per draw.
std::unique_ptr<PassProbe> CreateVkPassProbe(krhi::vulkan::IDevice* device, const VkProbeCalls& calls,
                                             bool statistics, bool mesh, bool per_draw);

}  // namespace kemlin::render
