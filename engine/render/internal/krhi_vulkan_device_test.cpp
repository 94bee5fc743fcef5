// krhi's Vulkan device on lavapipe, through a dispatch table of the test's own whose
// memory entries carry the tracker's wrappers, as the context's table does.

#define VULKAN_HPP_DISPATCH_LOADER_DYNAMIC 1
#define VULKAN_HPP_NO_SPACESHIP_OPERATOR
#include <vulkan/vulkan.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <tuple>
#include <string>
#include <vector>

#include "engine/render/internal/testdata/shader_list.h"
#include "engine/render/internal/vk_pass_probe.h"
#include "engine/render/internal/vk_statistics.h"
#include "engine/render/tests/lavapipe_device.h"
#include "libs/krhi/api/vulkan.h"

namespace kemlin::render {
namespace {

struct Hooked {
  std::uint64_t key;
  std::string name;
  std::uint64_t size;
};
std::vector<Hooked> hooked;
void Hook(std::uint64_t key, const char* name, std::uint64_t size) { hooked.push_back({key, name, size}); }

class Messages : public krhi::IMessageCallback {
 public:
  void Message(krhi::MessageSeverity severity, std::string_view text) override {
    lines.push_back(std::to_string(static_cast<int>(severity)) + " " + std::string(text));
  }
  std::vector<std::string> lines;
};

class KrhiVulkan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    lavapipe_ = test::LavapipeDevice::Create(error);
    if (!lavapipe_) GTEST_SKIP() << error;
    const auto& t = lavapipe_->table();
    dispatch_.init(lavapipe_->instance(), t.vkGetInstanceProcAddr, lavapipe_->device(), t.vkGetDeviceProcAddr);
    ResetDeviceMemoryTracker();
    ASSERT_TRUE(InstallMemoryWrappers(dispatch_.vkAllocateMemory, dispatch_.vkFreeMemory));
    hooked.clear();
  }
  krhi::vulkan::DeviceDesc Desc() {
    krhi::vulkan::DeviceDesc desc;
    desc.message_callback = &messages_;
    desc.instance = lavapipe_->instance();
    desc.physical_device = lavapipe_->physical_device();
    desc.device = lavapipe_->device();
    desc.graphics_queue = lavapipe_->queue();
    desc.graphics_queue_index = static_cast<std::int32_t>(lavapipe_->queue_family());
    desc.allocation_hook = &Hook;
    desc.dispatch = &dispatch_;
    return desc;
  }
  std::unique_ptr<test::LavapipeDevice> lavapipe_;
  vk::DispatchLoaderDynamic dispatch_;
  Messages messages_;
};

TEST_F(KrhiVulkan, VolatileConstantBuffersAreRoundedVersionedAndMappedOnce) {
  auto device = krhi::vulkan::CreateDevice(Desc());
  VkPhysicalDeviceProperties properties{};
  lavapipe_->table().vkGetPhysicalDeviceProperties(lavapipe_->physical_device(), &properties);
  const std::uint64_t alignment =
      std::max<std::uint64_t>(properties.limits.minUniformBufferOffsetAlignment, properties.limits.nonCoherentAtomSize);
  krhi::BufferDesc desc;
  desc.byte_size = 100;
  desc.is_volatile = true;
  desc.is_constant_buffer = true;
  desc.max_versions = 3;
  desc.debug_name = "frame constants";
  auto buffer = device->CreateBuffer(desc);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->Desc().byte_size, (100 + alignment - 1) / alignment * alignment);
  EXPECT_EQ(buffer->Desc().cpu_access, krhi::CpuAccess::Write);
  EXPECT_GE(device->GetBufferMemoryRequirements(buffer).size, buffer->Desc().byte_size * 3);
  EXPECT_EQ(device->BufferMemory(buffer).map_count, 1u);
  EXPECT_TRUE(device->BufferMemory(buffer).suballocated);
  const std::uint64_t key = device->BufferMemoryKey(buffer);
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0].key, key);
  EXPECT_EQ(hooked[0].name, "frame constants");
  EXPECT_GE(hooked[0].size, buffer->Desc().byte_size * 3);
  EXPECT_GT(DeviceMemoryTotal(), 0u);  // the block came through the wrapped table
  buffer.reset();
  ASSERT_EQ(hooked.size(), 2u);
  EXPECT_EQ(hooked[1].key, key);
  EXPECT_EQ(hooked[1].size, 0u);
  EXPECT_EQ(device->LiveAllocations(), 0);
  // Refused: a zero size, and a volatile buffer without versions.
  EXPECT_EQ(device->CreateBuffer(krhi::BufferDesc{}), nullptr);
  desc.max_versions = 0;
  EXPECT_EQ(device->CreateBuffer(desc), nullptr);
}

TEST_F(KrhiVulkan, MapCountsNeverGoBelowZeroAndReadBackWhatWasWritten) {
  auto device = krhi::vulkan::CreateDevice(Desc());
  krhi::BufferDesc desc;
  desc.byte_size = 70000;
  desc.cpu_access = krhi::CpuAccess::Write;
  desc.debug_name = "upload";
  auto buffer = device->CreateBuffer(desc);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->Desc().byte_size, 70000u);
  auto* first = static_cast<std::uint32_t*>(device->MapBuffer(buffer, krhi::CpuAccess::Write));
  auto* second = static_cast<std::uint32_t*>(device->MapBuffer(buffer, krhi::CpuAccess::Write));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(device->BufferMemory(buffer).map_count, 2u);
  first[17499] = 0xC0FFEE;
  device->UnmapBuffer(buffer);
  device->UnmapBuffer(buffer);
  device->UnmapBuffer(buffer);
  EXPECT_EQ(device->BufferMemory(buffer).map_count, 0u);
  auto* again = static_cast<std::uint32_t*>(device->MapBuffer(buffer, krhi::CpuAccess::Read));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[17499], 0xC0FFEEu);
  // Released while still mapped once: the release undoes the map.
}

TEST_F(KrhiVulkan, TexturesHeapsAndPlacedBuffers) {
  auto device = krhi::vulkan::CreateDevice(Desc());
  krhi::TextureDesc texture;
  texture.width = texture.height = 256;
  texture.mip_levels = 4;
  texture.format = krhi::Format::RGBA8_UNORM;
  texture.is_uav = true;
  texture.debug_name = "albedo";
  auto image = device->CreateTexture(texture);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(device->NativeImage(image), VK_NULL_HANDLE);
  EXPECT_TRUE(device->TextureMemory(image).suballocated);
  EXPECT_GE(device->GetTextureMemoryRequirements(image).size, 256u * 256 * 4);

  auto heap = device->CreateHeap({1 << 20, krhi::HeapType::DeviceLocal, "transients"});
  ASSERT_NE(heap, nullptr);
  krhi::BufferDesc placed;
  placed.byte_size = 4096;
  placed.is_virtual = true;
  auto a = device->CreateBuffer(placed);
  auto b = device->CreateBuffer(placed);
  EXPECT_FALSE(device->BufferMemory(a).managed);
  EXPECT_TRUE(device->BindBufferMemory(a, heap, 0));
  EXPECT_TRUE(device->BindBufferMemory(b, heap, 0));  // aliased
  EXPECT_FALSE(device->BindBufferMemory(a, heap, 0));  // already bound
  krhi::BufferDesc plain;
  plain.byte_size = 16;
  EXPECT_FALSE(device->BindBufferMemory(device->CreateBuffer(plain), heap, 0));  // not virtual
  // The texture, the plain buffer and its release; heaps are never announced.
  ASSERT_EQ(hooked.size(), 3u);
  EXPECT_EQ(hooked[0].name, "albedo");
  EXPECT_EQ(hooked[2].size, 0u);
}

TEST_F(KrhiVulkan, EventQueriesCompleteAfterTheQueueDrains) {
  auto device = krhi::vulkan::CreateDevice(Desc());
  auto query = device->CreateEventQuery();
  ASSERT_NE(query, nullptr);
  EXPECT_FALSE(device->PollEventQuery(query));
  device->SetEventQuery(query, krhi::QueueType::Graphics);
  device->WaitEventQuery(query);
  EXPECT_TRUE(device->PollEventQuery(query));
  device->ResetEventQuery(query);
  EXPECT_FALSE(device->PollEventQuery(query));
}

TEST_F(KrhiVulkan, SemaphoreSubmissionsChainAndNativeTexturesAreNotOwned) {
  auto device = krhi::vulkan::CreateDevice(Desc());
  const auto& t = lavapipe_->table();
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  ASSERT_EQ(t.vkCreateSemaphore(lavapipe_->device(), &info, nullptr, &semaphore), VK_SUCCESS);
  EXPECT_TRUE(device->SubmitSemaphores(krhi::QueueType::Graphics));  // nothing pending: nothing submitted
  device->QueueSignalSemaphore(krhi::QueueType::Graphics, semaphore);
  EXPECT_TRUE(device->SubmitSemaphores(krhi::QueueType::Graphics));
  device->QueueWaitForSemaphore(krhi::QueueType::Graphics, semaphore);
  EXPECT_TRUE(device->SubmitSemaphores(krhi::QueueType::Graphics));
  auto query = device->CreateEventQuery();
  device->SetEventQuery(query, krhi::QueueType::Graphics);
  device->WaitEventQuery(query);
  EXPECT_TRUE(device->PollEventQuery(query));
  t.vkDestroySemaphore(lavapipe_->device(), semaphore, nullptr);

  krhi::TextureDesc desc;
  desc.width = desc.height = 4;
  desc.format = krhi::Format::RGBA8_UNORM;
  auto owned = device->CreateTexture(desc);
  const VkImage image = device->NativeImage(owned);
  {
    auto wrapped = device->CreateHandleForNativeTexture(image, desc);
    EXPECT_EQ(device->NativeImage(wrapped), image);
    EXPECT_FALSE(device->TextureMemory(wrapped).managed);
  }
  // The wrapper is gone and the image still belongs to its texture.
  EXPECT_GE(device->GetTextureMemoryRequirements(owned).size, 64u);
}

TEST_F(KrhiVulkan, CommandListsWriteCopyAndClearBuffersOnTheGpu) {
  auto device = krhi::vulkan::CreateDevice(Desc());
  krhi::BufferDesc gpu;
  gpu.byte_size = 256;
  gpu.debug_name = "gpu";
  gpu.initial_state = krhi::ResourceStates::Common;
  gpu.keep_initial_state = true;
  auto source = device->CreateBuffer(gpu);
  krhi::BufferDesc read = gpu;
  read.debug_name = "readback";
  read.cpu_access = krhi::CpuAccess::Read;
  read.initial_state = krhi::ResourceStates::CopyDest;
  auto readback = device->CreateBuffer(read);
  ASSERT_TRUE(source && readback);

  std::vector<std::uint32_t> words(64);
  for (std::uint32_t i = 0; i < 64; ++i) words[i] = i * 3;
  auto list = device->CreateCommandList({});
  ASSERT_NE(list, nullptr);
  for (int round = 0; round < 2; ++round) {  // a list is reopened after its submission
    list->Open();
    list->ClearBufferUInt(readback, 0xABABABAB);
    list->WriteBuffer(source, std::as_bytes(std::span(words)), 0);
    list->CopyBuffer(readback, 16, source, 0, 128);
    list->Close();
    EXPECT_EQ(device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics),
              static_cast<std::uint64_t>(round + 1));
    device->WaitForIdle();
  }
  auto* mapped = static_cast<const std::uint32_t*>(device->MapBuffer(readback, krhi::CpuAccess::Read));
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped[0], 0xABABABABu);
  EXPECT_EQ(mapped[3], 0xABABABABu);
  EXPECT_EQ(mapped[4], 0u);         // words[0]
  EXPECT_EQ(mapped[4 + 31], 93u);   // words[31]
  EXPECT_EQ(mapped[36], 0xABABABABu);
  device->UnmapBuffer(readback);

  // What the backend cannot record yet is reported, not dropped silently.
  krhi::TextureDesc target;
  target.width = target.height = 4;
  target.format = krhi::Format::RGBA8_UNORM;
  target.is_uav = true;
  auto texture = device->CreateTexture(target);
  list->Open();
  list->ClearTextureFloat(texture, krhi::kAllSubresources, {0, 0, 0, 0});
  list->Close();
  bool reported = false;
  for (const std::string& line : messages_.lines) {
    reported = reported || line.find("clearTextureFloat is not translated") != std::string::npos;
  }
  EXPECT_TRUE(reported);
}

// Texels go up through a staging texture into an image and come back down through another,
// a whole mip and a box of the next one.
TEST_F(KrhiVulkan, StagingTexturesCopyToAndFromImagesOnTheGpu) {
  auto device = krhi::vulkan::CreateDevice(Desc());
  krhi::TextureDesc desc;
  desc.width = 6;
  desc.height = 4;
  desc.mip_levels = 2;
  desc.format = krhi::Format::RGBA8_UNORM;
  desc.debug_name = "image";
  auto image = device->CreateTexture(desc);
  krhi::TextureDesc upload_desc = desc;
  upload_desc.debug_name = "upload";
  upload_desc.is_shader_resource = false;
  upload_desc.cpu_access = krhi::CpuAccess::Write;
  auto upload = device->CreateTexture(upload_desc);
  krhi::TextureDesc read_desc = upload_desc;
  read_desc.debug_name = "read";
  read_desc.cpu_access = krhi::CpuAccess::Read;
  auto read = device->CreateTexture(read_desc);
  ASSERT_TRUE(image && upload && read);
  EXPECT_EQ(device->NativeImage(upload), VK_NULL_HANDLE);  // a buffer, not an image
  EXPECT_EQ(device->MapStagingTexture(image, {}, krhi::CpuAccess::Read, nullptr), nullptr);
  krhi::TextureSlice past;
  past.mip_level = 2;
  EXPECT_EQ(device->MapStagingTexture(upload, past, krhi::CpuAccess::Write, nullptr), nullptr);

  // Mip 0: 6 x 4 texels of 4 bytes, packed; mip 1: 3 x 2.
  krhi::TextureSlice mip1;
  mip1.mip_level = 1;
  for (std::uint32_t mip : {0u, 1u}) {
    std::uint64_t pitch = 0;
    auto* texels = static_cast<std::uint8_t*>(
        device->MapStagingTexture(upload, mip == 0 ? krhi::TextureSlice{} : mip1, krhi::CpuAccess::Write, &pitch));
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(pitch, mip == 0 ? 24u : 12u);
    for (std::uint64_t i = 0; i < pitch * (mip == 0 ? 4 : 2); ++i) texels[i] = static_cast<std::uint8_t>(i + 100 * mip);
    device->UnmapStagingTexture(upload);
  }
  auto list = device->CreateCommandList({});
  list->Open();
  list->CopyTexture(image, {}, upload, {});
  list->CopyTexture(image, mip1, upload, mip1);
  list->CopyTexture(read, {}, image, {});
  // The lower right 2 x 1 texels of mip 1 into the top left corner of the read texture's mip 1.
  krhi::TextureSlice box = mip1;
  box.x = 1;
  box.y = 1;
  box.width = 2;
  box.height = 1;
  list->CopyTexture(read, mip1, image, box);
  list->Close();
  device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
  device->WaitForIdle();

  std::uint64_t pitch = 0;
  const auto* back = static_cast<const std::uint8_t*>(device->MapStagingTexture(read, {}, krhi::CpuAccess::Read, &pitch));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(pitch, 24u);
  for (std::uint64_t i = 0; i < 96; ++i) ASSERT_EQ(back[i], static_cast<std::uint8_t>(i)) << i;
  device->UnmapStagingTexture(read);
  const auto* small = static_cast<const std::uint8_t*>(device->MapStagingTexture(read, mip1, krhi::CpuAccess::Read, &pitch));
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(pitch, 12u);
  for (std::uint64_t i = 0; i < 8; ++i) EXPECT_EQ(small[i], static_cast<std::uint8_t>(100 + 12 + 4 + i)) << i;
  device->UnmapStagingTexture(read);
  for (const std::string& line : messages_.lines) EXPECT_EQ(line.find("not translated"), std::string::npos) << line;
}

// A pass with one compute dispatch, probed: lavapipe counts the invocations.
TEST_F(KrhiVulkan, ThePassProbeCountsTheInvocationsOfADispatch) {
  if (!lavapipe_->pipeline_statistics()) GTEST_SKIP() << "no pipeline statistics on this driver";
  auto device = krhi::vulkan::CreateDevice(Desc());
  const ShaderBlobs blob = scan_testdata::empty_cs();
  auto shader = device->CreateShader({krhi::ShaderType::Compute, "main", "empty_cs"}, blob.spirv);
  auto layout = device->CreateBindingLayout({16, 0});
  auto pipeline = device->CreateComputePipeline({shader, layout});
  ASSERT_TRUE(shader && layout && pipeline);
  const VkProbeCalls calls{lavapipe_->device(),        dispatch_.vkCreateQueryPool,
                           dispatch_.vkDestroyQueryPool, dispatch_.vkCmdResetQueryPool,
                           dispatch_.vkCmdBeginQuery,   dispatch_.vkCmdEndQuery,
                           dispatch_.vkCmdCopyQueryPoolResults, dispatch_.vkCmdPipelineBarrier};
  EXPECT_EQ(CreateVkPassProbe(device.get(), calls, false, false, false), nullptr);
  auto probe = CreateVkPassProbe(device.get(), calls, true, false, false);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->ResultSize(), 48u);

  std::vector<std::pair<std::string, PassStatistics>> results;
  const PassStatisticsConsumer consumer = [&](std::uint32_t, const std::string& pass, const std::string&,
                                              const PassStatistics& s) { results.emplace_back(pass, s); };
  auto list = device->CreateCommandList({});
  list->Open();
  probe->StartProbeFrame(list.get(), 1, consumer);
  probe->BeginPass(list.get(), "hiz");
  list->SetComputeState({pipeline});
  list->Dispatch(4, 2, 1);
  probe->EndPass(list.get());
  probe->BeginPass(list.get(), "idle");
  probe->EndPass(list.get());
  probe->ResolveFrame(list.get());
  list->Close();
  device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
  probe->EndProbeFrame();
  probe->CollectResults(consumer, true);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].first, "hiz");
  EXPECT_EQ(results[0].second.cs_invocations, 4u * 2 * 2);  // 8 groups of 2 threads
  EXPECT_EQ(results[1].first, "idle");
  EXPECT_EQ(results[1].second.cs_invocations, 0u);
  for (const std::string& line : messages_.lines) ADD_FAILURE() << line;

  // Push constants run too, outside a statistics query (inside one, Mesa 22.3's lavapipe
  // crashes on its queue thread).
  list->Open();
  list->SetComputeState({pipeline});
  const std::uint32_t push[4] = {1, 0, 2, 0};
  list->SetPushConstants(std::as_bytes(std::span(push)));
  list->Dispatch(1, 1, 1);
  list->Close();
  EXPECT_EQ(device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics), 2u);
  device->WaitForIdle();
  EXPECT_TRUE(messages_.lines.empty());
}

// Counting on: a probe per draw gets one record per dispatch, with its pass and the name
// of the pipeline that ran it.
TEST_F(KrhiVulkan, APerDrawProbeNamesEachDispatchByItsPipeline) {
  if (!lavapipe_->pipeline_statistics()) GTEST_SKIP() << "no pipeline statistics on this driver";
  InstallShaderModuleWrapper(dispatch_.vkCreateShaderModule);
  InstallBindPipelineWrapper(dispatch_.vkCmdBindPipeline);
  InstallPipelineWrappers({&dispatch_.vkCreateGraphicsPipelines, &dispatch_.vkCreateComputePipelines, nullptr});
  CommandEntries commands;
  commands.begin = &dispatch_.vkBeginCommandBuffer;
  commands.dispatch = &dispatch_.vkCmdDispatch;
  InstallCommandWrappers(commands);
  ResetNamingTables();
  ResetCommandCounters();
  SetCountingActive(true);

  auto device = krhi::vulkan::CreateDevice(Desc());
  auto shader = device->CreateShader({krhi::ShaderType::Compute, "main", "empty_cs"}, scan_testdata::empty_cs().spirv);
  auto pipeline = device->CreateComputePipeline({shader, device->CreateBindingLayout({16, 0})});
  ASSERT_NE(pipeline, nullptr);
  const VkProbeCalls calls{lavapipe_->device(),        dispatch_.vkCreateQueryPool,
                           dispatch_.vkDestroyQueryPool, dispatch_.vkCmdResetQueryPool,
                           dispatch_.vkCmdBeginQuery,   dispatch_.vkCmdEndQuery,
                           dispatch_.vkCmdCopyQueryPoolResults, dispatch_.vkCmdPipelineBarrier};
  {
    auto probe = CreateVkPassProbe(device.get(), calls, true, false, true);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->QueriesPerSlot(), 4096u);
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> results;
    const PassStatisticsConsumer consumer = [&](std::uint32_t, const std::string& pass, const std::string& draw,
                                                const PassStatistics& s) {
      results.emplace_back(pass, draw, s.cs_invocations);
    };
    auto list = device->CreateCommandList({});
    list->Open();
    probe->StartProbeFrame(list.get(), 1, consumer);
    list->SetComputeState({pipeline});
    list->Dispatch(1, 1, 1);  // outside any pass: no query
    probe->BeginPass(list.get(), "culling");
    list->SetComputeState({pipeline});
    list->Dispatch(1, 1, 1);
    list->Dispatch(2, 1, 1);
    list->Dispatch(4, 2, 1);
    probe->EndPass(list.get());
    probe->ResolveFrame(list.get());
    list->Close();
    device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
    probe->EndProbeFrame();
    probe->CollectResults(consumer, true);
    ASSERT_EQ(results.size(), 3u);
    const std::string name = "compute=engine/render/internal/testdata:empty_cs";
    EXPECT_EQ(results[0], std::make_tuple(std::string("culling"), name, std::uint64_t{2}));
    EXPECT_EQ(results[1], std::make_tuple(std::string("culling"), name, std::uint64_t{4}));
    EXPECT_EQ(results[2], std::make_tuple(std::string("culling"), name, std::uint64_t{16}));
    EXPECT_EQ(ActiveProbe(), dynamic_cast<NativeQueryProbe*>(probe.get()));
  }
  EXPECT_EQ(ActiveProbe(), nullptr);  // the probe went: no more queries from the wrappers
  EXPECT_EQ(CommandStatistics().at("dispatches"), 4u);
  SetCountingActive(false);
}

TEST_F(KrhiVulkan, TheCreationLogNamesEachBufferWithItsSize) {
  krhi::vulkan::DeviceDesc desc = Desc();
  desc.log_buffer_creation = true;
  auto device = krhi::vulkan::CreateDevice(desc);
  struct Case {
    std::uint64_t size;
    std::uint32_t stride;
    const char* tail;
  };
  const Case cases[] = {
      {1024, 0, " (size:1024B)"},
      {4096, 16, " (n:256 stride:16B size:4KB)"},
      {3u << 20, 0, " (size:3MB)"},
  };
  for (const Case& c : cases) {
    messages_.lines.clear();
    krhi::BufferDesc buffer;
    buffer.byte_size = c.size;
    buffer.struct_stride = c.stride;
    buffer.debug_name = "logged";
    auto made = device->CreateBuffer(buffer);
    ASSERT_EQ(messages_.lines.size(), 1u);
    const std::string& line = messages_.lines[0];
    EXPECT_EQ(line.rfind("0 Create buffer: logged Buf:0x", 0), 0u) << line;  // severity Info
    EXPECT_NE(line.find(" Gpu:0x0->0x"), std::string::npos) << line;     // no device addresses here
    EXPECT_EQ(line.substr(line.size() - std::strlen(c.tail)), c.tail) << line;
  }
}

TEST_F(KrhiVulkan, ExtensionsPipelineCacheAndTheLiveAllocationReport) {
  const char* extensions[] = {"VK_EXT_memory_budget", "VK_KHR_not_in_the_table"};
  krhi::vulkan::DeviceDesc desc = Desc();
  desc.device_extensions = extensions;
  desc.num_device_extensions = 2;
  VkPipelineCache adopted = VK_NULL_HANDLE;
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  ASSERT_EQ(lavapipe_->table().vkCreatePipelineCache(lavapipe_->device(), &info, nullptr, &adopted), VK_SUCCESS);
  desc.pipeline_cache = adopted;
  {
    auto device = krhi::vulkan::CreateDevice(desc);
    EXPECT_TRUE(device->ExtensionEnabled(krhi::vulkan::Extension::MemoryBudget));
    EXPECT_FALSE(device->ExtensionEnabled(krhi::vulkan::Extension::BufferDeviceAddress));
    EXPECT_FALSE(device->OwnsPipelineCache());
    EXPECT_EQ(device->PipelineCache(), adopted);
  }
  // The adopted cache outlived the device: it is still ours to use and destroy.
  std::size_t size = 0;
  EXPECT_EQ(lavapipe_->table().vkGetPipelineCacheData(lavapipe_->device(), adopted, &size, nullptr), VK_SUCCESS);
  lavapipe_->table().vkDestroyPipelineCache(lavapipe_->device(), adopted, nullptr);

  desc.pipeline_cache = VK_NULL_HANDLE;
  desc.buffer_device_address_supported = true;
  {
    auto device = krhi::vulkan::CreateDevice(desc);
    EXPECT_TRUE(device->OwnsPipelineCache());
    EXPECT_TRUE(device->ExtensionEnabled(krhi::vulkan::Extension::BufferDeviceAddress));
  }
  EXPECT_TRUE(messages_.lines.empty());  // nothing alive: destroyed silently

  desc.buffer_device_address_supported = false;
  krhi::BufferHandle kept[2];
  {
    auto device = krhi::vulkan::CreateDevice(desc);
    krhi::BufferDesc buffer;
    buffer.byte_size = 256;
    kept[0] = device->CreateBuffer(buffer);
    kept[1] = device->CreateBuffer(buffer);
  }
  ASSERT_EQ(messages_.lines.size(), 1u);
  EXPECT_EQ(messages_.lines[0], "1 2 buffer and texture allocations are still alive at device destruction");
  // The allocator stayed: the buffers can still be mapped and released.
  kept[0].reset();
  kept[1].reset();
}

}  // namespace
}  // namespace kemlin::render
