// The Vulkan memory pieces on Debian's software device (lavapipe): the sub-allocator on
// real vkAllocateMemory through the tracker's wrappers, the tracker itself, and the
// timeline fence. Skipped where lavapipe is missing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "engine/render/api/vk_timeline_fence.h"
#include "engine/render/internal/vk_statistics.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "engine/render/shaders/shader_list.h"
#include "engine/render/tests/lavapipe_device.h"
#include "libs/krhi/api/vulkan_memory.h"

namespace kemlin::render {
namespace {

class Lavapipe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device_ = test::LavapipeDevice::Create(error);
    if (!device_) GTEST_SKIP() << error;
  }
  std::unique_ptr<test::LavapipeDevice> device_;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST_F(Lavapipe, SubAllocatorPlacesInRealBlocksThatTheTrackerSees) {
  const auto& t = device_->table();
  PFN_vkAllocateMemory allocate = t.vkAllocateMemory;
  PFN_vkFreeMemory free = t.vkFreeMemory;
  ResetDeviceMemoryTracker();
  ASSERT_TRUE(InstallMemoryWrappers(allocate, free));
  EXPECT_EQ(allocate, &HookedAllocateMemory);

  krhi::VulkanMemorySource source({device_->device(), allocate, free, t.vkMapMemory, t.vkUnmapMemory});
  VkPhysicalDeviceMemoryProperties properties{};
  t.vkGetPhysicalDeviceMemoryProperties(device_->physical_device(), &properties);
  {
    krhi::SubAllocator allocator(krhi::SubAllocatorDescFromVulkan(properties, source));
    const std::uint32_t host_visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    ASSERT_GE(allocator.FindMemoryType(~0u, host_visible), 0);
    krhi::Allocation* a = nullptr;
    krhi::Allocation* b = nullptr;
    ASSERT_EQ(allocator.Allocate({1000, 256, ~0u, host_visible}, a), krhi::AllocationResult::Success);
    ASSERT_EQ(allocator.Allocate({5000, 256, ~0u, host_visible}, b), krhi::AllocationResult::Success);
    EXPECT_EQ(allocator.Info(a).memory, allocator.Info(b).memory);
    const std::uint64_t block = allocator.BlockSizeForHeap(properties.memoryTypes[allocator.Info(a).type].heapIndex);
    EXPECT_EQ(DeviceMemoryTotal(), block);  // one block through the wrapper

    // Both ranges of the one mapped block hold what was written.
    auto* pa = static_cast<std::uint32_t*>(allocator.Map(a));
    auto* pb = static_cast<std::uint32_t*>(allocator.Map(b));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    pa[0] = 0x11111111;
    pb[0] = 0x22222222;
    EXPECT_EQ(pa[0], 0x11111111u);
    allocator.Unmap(a);
    allocator.Unmap(b);

    krhi::Allocation* big = nullptr;
    ASSERT_EQ(allocator.Allocate({32 * kMiB, 256, ~0u, 0}, big), krhi::AllocationResult::Success);
    EXPECT_TRUE(allocator.Info(big).dedicated);
    EXPECT_EQ(DeviceMemoryTotal(), block + 32 * kMiB);
    allocator.Free(big);
    allocator.Free(a);
    allocator.Free(b);
    EXPECT_EQ(allocator.Statistics().allocation_count, 0u);
  }
  EXPECT_EQ(DeviceMemoryTotal(), 0u);  // the kept block went with the allocator
  EXPECT_GE(DeviceMemoryPeak(), 32 * kMiB);
}

TEST_F(Lavapipe, TheTrackerKeepsTheTotalAndThePeak) {
  const auto& t = device_->table();
  PFN_vkAllocateMemory allocate = t.vkAllocateMemory;
  PFN_vkFreeMemory free = t.vkFreeMemory;
  ResetDeviceMemoryTracker();
  ASSERT_TRUE(InstallMemoryWrappers(allocate, free));
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.allocationSize = 64 * kMiB;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  ASSERT_EQ(allocate(device_->device(), &info, nullptr, &memory), VK_SUCCESS);
  EXPECT_EQ(DeviceMemoryTotal(), 64 * kMiB);
  free(device_->device(), memory, nullptr);
  EXPECT_EQ(DeviceMemoryTotal(), 0u);
  EXPECT_EQ(DeviceMemoryPeak(), 64 * kMiB);
  // A table missing one entry keeps both unwrapped.
  PFN_vkAllocateMemory lone = t.vkAllocateMemory;
  PFN_vkFreeMemory missing = nullptr;
  EXPECT_FALSE(InstallMemoryWrappers(lone, missing));
  EXPECT_EQ(lone, t.vkAllocateMemory);
}

NativeHandles Handles(const test::LavapipeDevice& device) {
  NativeHandles handles;
  handles.api = 2;
  handles.device = reinterpret_cast<std::uint64_t>(device.device());
  handles.queue = reinterpret_cast<std::uint64_t>(device.queue());
  handles.instance = reinterpret_cast<std::uint64_t>(device.instance());
  handles.get_instance_proc_addr = reinterpret_cast<void*>(device.table().vkGetInstanceProcAddr);
  return handles;
}

TEST_F(Lavapipe, TimelineFenceSignalsAndWaits) {
  auto fence = VkTimelineFence::Create(Handles(*device_));
  ASSERT_NE(fence, nullptr);
  fence->Signal(1);
  EXPECT_EQ(fence->LastSignalled(), 1u);
  fence->Wait(1);                // may or may not have had to wait
  EXPECT_FALSE(fence->Wait(1));  // reached: no wait
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(fence->Wait(2));  // never signalled: waits out its second
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  NativeHandles other = Handles(*device_);
  other.api = 1;
  EXPECT_EQ(VkTimelineFence::Create(other), nullptr);
}

TEST_F(Lavapipe, ShaderModulesAreNamedFromTheRegistryWhileCounting) {
  const auto& t = device_->table();
  PFN_vkCreateShaderModule create = t.vkCreateShaderModule;
  ASSERT_TRUE(InstallShaderModuleWrapper(create));
  ResetNamingTables();
  auto make = [&](std::span<const std::byte> code) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = code.size();
    info.pCode = reinterpret_cast<const std::uint32_t*>(code.data());
    VkShaderModule module = VK_NULL_HANDLE;
    EXPECT_EQ(create(device_->device(), &info, nullptr, &module), VK_SUCCESS);
    return module;
  };
  const ShaderBlobs hiz = shaders::hiz_cs();
  SetCountingActive(false);
  VkShaderModule quiet = make(hiz.spirv);
  EXPECT_EQ(ShaderModuleNameOf(quiet), "?");  // counting off: behaves like the plain call
  SetCountingActive(true);
  VkShaderModule named = make(hiz.spirv);
  EXPECT_EQ(ShaderModuleNameOf(named), "engine/render/shaders:hiz_cs");
  // The same code with its generator word changed is not registered: named by its hash.
  std::vector<std::uint32_t> words(hiz.spirv.size() / 4);
  std::memcpy(words.data(), hiz.spirv.data(), hiz.spirv.size());
  words[2] ^= 1;  // the generator word: still valid SPIR-V
  VkShaderModule hashed = make({reinterpret_cast<const std::byte*>(words.data()), words.size() * 4});
  EXPECT_EQ(ShaderModuleNameOf(hashed).rfind("spirv:", 0), 0u);
  EXPECT_EQ(ShaderModuleNameOf(hashed).size(), 22u);
  SetCountingActive(false);
  for (VkShaderModule m : {quiet, named, hashed}) t.vkDestroyShaderModule(device_->device(), m, nullptr);
}

// A compute dispatch recorded and run on lavapipe through the wrapped entry points: the
// module is named from the registry, the pipeline counted and labelled, the command buffer
// and the dispatch counted in total and for the pass, and the draw named by its pipeline.
TEST_F(Lavapipe, CountingWrappersSeeARealDispatch) {
  const auto& t = device_->table();
  const VkDevice device = device_->device();
  PFN_vkCreateShaderModule create_module = t.vkCreateShaderModule;
  PFN_vkCreateComputePipelines create_compute = t.vkCreateComputePipelines;
  PFN_vkBeginCommandBuffer begin = t.vkBeginCommandBuffer;
  PFN_vkCmdBindPipeline bind = t.vkCmdBindPipeline;
  PFN_vkCmdDispatch dispatch = t.vkCmdDispatch;
  ASSERT_TRUE(InstallShaderModuleWrapper(create_module));
  ASSERT_TRUE(InstallBindPipelineWrapper(bind));
  InstallPipelineWrappers({nullptr, &create_compute, nullptr});
  CommandEntries commands;
  commands.begin = &begin;
  commands.dispatch = &dispatch;
  InstallCommandWrappers(commands);
  ResetCommandCounters();
  ResetNamingTables();
  ResetPipelineCount();
  SetCountingActive(true);

  const ShaderBlobs blob = scan_testdata::empty_cs();
  VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  module_info.codeSize = blob.spirv.size();
  module_info.pCode = reinterpret_cast<const std::uint32_t*>(blob.spirv.data());
  VkShaderModule module = VK_NULL_HANDLE;
  ASSERT_EQ(create_module(device, &module_info, nullptr, &module), VK_SUCCESS);
  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  ASSERT_EQ(t.vkCreatePipelineLayout(device, &layout_info, nullptr, &layout), VK_SUCCESS);
  VkComputePipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  pipeline_info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipeline_info.stage.module = module;
  pipeline_info.stage.pName = "main";
  pipeline_info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  ASSERT_EQ(create_compute(device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &pipeline), VK_SUCCESS);
  EXPECT_EQ(PipelinesCreated(), 1u);
  EXPECT_EQ(PipelineLabelOf(pipeline), "compute=engine/render/internal/testdata:empty_cs");

  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.queueFamilyIndex = device_->queue_family();
  VkCommandPool pool = VK_NULL_HANDLE;
  ASSERT_EQ(t.vkCreateCommandPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  VkCommandBufferAllocateInfo buffer_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  buffer_info.commandPool = pool;
  buffer_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  buffer_info.commandBufferCount = 1;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  ASSERT_EQ(t.vkAllocateCommandBuffers(device, &buffer_info, &buffer), VK_SUCCESS);
  VkCommandBufferBeginInfo begin_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  ASSERT_EQ(begin(buffer, &begin_info), VK_SUCCESS);
  bind(buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  SetThreadPassName("hiz");
  dispatch(buffer, 4, 2, 1);
  SetThreadPassName("");
  ASSERT_EQ(t.vkEndCommandBuffer(buffer), VK_SUCCESS);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &buffer;
  ASSERT_EQ(t.vkQueueSubmit(device_->queue(), 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
  ASSERT_EQ(t.vkQueueWaitIdle(device_->queue()), VK_SUCCESS);

  const auto stats = CommandStatistics();
  EXPECT_EQ(stats.at("command_buffers"), 1u);
  EXPECT_EQ(stats.at("dispatches"), 1u);
  EXPECT_EQ(stats.at("dispatch_workgroups"), 8u);
  EXPECT_EQ(stats.at("pass/hiz/dispatches"), 1u);
  EXPECT_EQ(stats.at("pass/hiz/dispatch_workgroups"), 8u);
  EXPECT_EQ(stats.count("pass/hiz/command_buffers"), 0u);
  EXPECT_EQ(PipelineNameForDraw(buffer, true), "compute=engine/render/internal/testdata:empty_cs");
  EXPECT_EQ(PipelineNameForDraw(buffer, false), "?");
  SetCountingActive(false);

  t.vkDestroyCommandPool(device, pool, nullptr);
  t.vkDestroyPipeline(device, pipeline, nullptr);
  t.vkDestroyPipelineLayout(device, layout, nullptr);
  t.vkDestroyShaderModule(device, module, nullptr);
}

TEST(VkStatistics, AttributesMemoryToPassesAndNames) {
  ResetDeviceMemoryTracker();
  SetCountingActive(false);
  AttributeAllocation(1, "albedo", 100);
  EXPECT_TRUE(MemoryByCategory().empty());
  SetCountingActive(true);
  SetThreadPassName("gbuffer");
  AttributeAllocation(1, "albedo", 100);
  AttributeAllocation(2, "ScratchBufferChunk", 50);
  SetThreadPassName("");
  AttributeAllocation(3, "albedo", 30);
  EXPECT_EQ(MemoryByCategory(),
            (std::map<std::string, std::uint64_t>{{"name/ScratchBufferChunk", 50}, {"name/albedo", 30}, {"pass/gbuffer", 100}}));
  AttributeAllocation(3, "", 0);
  AttributeAllocation(99, "", 0);  // never recorded: nothing
  EXPECT_EQ(MemoryByCategory().count("name/albedo"), 0u);  // fell to 0: not listed
  AttributeAllocation(1, "", 0);
  AttributeAllocation(2, "", 0);
  SetCountingActive(false);
}

TEST(VkStatistics, CountsCommandsInTotalAndPerPass) {
  ResetCommandCounters();
  SetCountingActive(false);
  CountCommand(CommandKind::Draws, 1);
  EXPECT_TRUE(CommandStatistics().empty());
  SetCountingActive(true);
  ResetCommandCounters();
  EXPECT_EQ(CommandStatistics().size(), 6u);  // all six, at 0
  SetThreadPassName("shadows");
  CountCommand(CommandKind::Dispatches, 1);
  CountCommand(CommandKind::DispatchWorkgroups, 4 * 2 * 1);
  SetThreadPassName("");
  CountCommand(CommandKind::Draws, 3);
  const auto stats = CommandStatistics();
  EXPECT_EQ(stats.at("dispatches"), 1u);
  EXPECT_EQ(stats.at("dispatch_workgroups"), 8u);
  EXPECT_EQ(stats.at("draws"), 3u);
  EXPECT_EQ(stats.at("pass/shadows/dispatch_workgroups"), 8u);
  EXPECT_EQ(stats.count("pass/shadows/draws"), 0u);
  SetCountingActive(false);
}

VKAPI_ATTR VkResult VKAPI_CALL RefusingAllocate(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                                VkDeviceMemory*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR void VKAPI_CALL NoFree(VkDevice, VkDeviceMemory, const VkAllocationCallbacks*) {}

TEST(VkStatistics, ARefusedAllocationLeavesTotalAndPeakAlone) {
  PFN_vkAllocateMemory allocate = &RefusingAllocate;
  PFN_vkFreeMemory free = &NoFree;
  ASSERT_TRUE(InstallMemoryWrappers(allocate, free));
  ResetDeviceMemoryTracker();
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.allocationSize = 256 * kMiB;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  EXPECT_EQ(allocate(VK_NULL_HANDLE, &info, nullptr, &memory), VK_ERROR_OUT_OF_DEVICE_MEMORY);
  EXPECT_EQ(DeviceMemoryTotal(), 0u);
  EXPECT_EQ(DeviceMemoryPeak(), 0u);
  free(VK_NULL_HANDLE, reinterpret_cast<VkDeviceMemory>(std::uintptr_t{0x99}), nullptr);  // never recorded: nothing
  EXPECT_EQ(DeviceMemoryTotal(), 0u);
}

int real_binds = 0;
VKAPI_ATTR void VKAPI_CALL CountingBind(VkCommandBuffer, VkPipelineBindPoint, VkPipeline) { ++real_binds; }

TEST(VkStatistics, BoundPipelinesNameTheDraws) {
  PFN_vkCmdBindPipeline bind = &CountingBind;
  ASSERT_TRUE(InstallBindPipelineWrapper(bind));
  ResetNamingTables();
  const auto buffer = reinterpret_cast<VkCommandBuffer>(std::uintptr_t{0x10});
  const auto graphics = reinterpret_cast<VkPipeline>(std::uintptr_t{0x20});
  const auto compute = reinterpret_cast<VkPipeline>(std::uintptr_t{0x30});
  SetPipelineLabel(graphics, "fragment=a:ps;vertex=a:vs");
  SetCountingActive(false);
  bind(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, graphics);
  EXPECT_EQ(PipelineNameForDraw(buffer, false), "?");  // not counting: not recorded
  SetCountingActive(true);
  bind(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, graphics);
  bind(buffer, VK_PIPELINE_BIND_POINT_COMPUTE, compute);
  bind(buffer, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, graphics);  // other bind points: not recorded
  EXPECT_EQ(PipelineNameForDraw(buffer, false), "fragment=a:ps;vertex=a:vs");
  EXPECT_EQ(PipelineNameForDraw(buffer, true), "?");  // bound, but never labelled
  EXPECT_EQ(real_binds, 4);  // every call reaches the real entry
  SetCountingActive(false);
}

TEST(VkStatistics, PipelineLabelsSortTheirStages) {
  const VkShaderStageFlagBits stages[] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                          VK_SHADER_STAGE_GEOMETRY_BIT};
  const std::string names[] = {"engine/render/shaders:vs", "engine/render/shaders:ps", "?"};
  EXPECT_EQ(PipelineLabel(stages, names, 3),
            "fragment=engine/render/shaders:ps;other=?;vertex=engine/render/shaders:vs");
  ResetPipelineCount();
  CountPipelines(2);
  EXPECT_EQ(PipelinesCreated(), 2u);
}

}  // namespace
}  // namespace kemlin::render
