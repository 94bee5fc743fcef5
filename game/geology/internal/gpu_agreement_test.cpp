// The compute shaders on Mesa's software device against the CPU dispatchers: the same
// packed tables and points give the same records, bit for bit.

#include <gtest/gtest.h>
#include <vulkan/vulkan_core.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/tests/lavapipe_device.h"
#include "game/geology/api/geology_kernels.h"
#include "game/geology/api/gpu_tables.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::geology {
namespace {

// Host-visible, coherent buffers: enough for a software device.
struct HostBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
};

class Runner {
 public:
  Runner(const render::test::LavapipeDevice& device) : d_(device), vk_(device.table()) {}
  ~Runner() {
    for (HostBuffer& b : buffers_) {
      vk_.vkDestroyBuffer(d_.device(), b.buffer, nullptr);
      vk_.vkFreeMemory(d_.device(), b.memory, nullptr);
    }
  }

  HostBuffer Buffer(const void* bytes, std::size_t size, VkBufferUsageFlags usage) {
    HostBuffer b;
    b.size = (size + 15) / 16 * 16;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = b.size;
    info.usage = usage;
    EXPECT_EQ(vk_.vkCreateBuffer(d_.device(), &info, nullptr, &b.buffer), VK_SUCCESS);
    VkMemoryRequirements needs;
    vk_.vkGetBufferMemoryRequirements(d_.device(), b.buffer, &needs);
    VkPhysicalDeviceMemoryProperties memory;
    vk_.vkGetPhysicalDeviceMemoryProperties(d_.physical_device(), &memory);
    const VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = needs.size;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      if ((needs.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) {
        alloc.memoryTypeIndex = i;
        break;
      }
    }
    EXPECT_EQ(vk_.vkAllocateMemory(d_.device(), &alloc, nullptr, &b.memory), VK_SUCCESS);
    EXPECT_EQ(vk_.vkBindBufferMemory(d_.device(), b.buffer, b.memory, 0), VK_SUCCESS);
    void* mapped = nullptr;
    EXPECT_EQ(vk_.vkMapMemory(d_.device(), b.memory, 0, b.size, 0, &mapped), VK_SUCCESS);
    std::memset(mapped, 0, b.size);
    if (bytes != nullptr) std::memcpy(mapped, bytes, size);
    vk_.vkUnmapMemory(d_.device(), b.memory);
    buffers_.push_back(b);
    return b;
  }

  std::vector<std::uint8_t> Read(const HostBuffer& b, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    void* mapped = nullptr;
    EXPECT_EQ(vk_.vkMapMemory(d_.device(), b.memory, 0, b.size, 0, &mapped), VK_SUCCESS);
    std::memcpy(out.data(), mapped, size);
    vk_.vkUnmapMemory(d_.device(), b.memory);
    return out;
  }

  // Runs the shader with binding 0 the constants and 1 … 5 the storage buffers.
  void Dispatch(const std::string& spirv, const HostBuffer* (&bindings)[6], std::uint32_t groups) {
    const VkDevice dev = d_.device();
    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module_info.codeSize = spirv.size();
    module_info.pCode = reinterpret_cast<const std::uint32_t*>(spirv.data());
    VkShaderModule module = VK_NULL_HANDLE;
    ASSERT_EQ(vk_.vkCreateShaderModule(dev, &module_info, nullptr, &module), VK_SUCCESS);
    VkDescriptorSetLayoutBinding layout_bindings[6];
    for (std::uint32_t i = 0; i < 6; ++i) {
      layout_bindings[i] = VkDescriptorSetLayoutBinding{
          i, i == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
          VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    }
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set_info.bindingCount = 6;
    set_info.pBindings = layout_bindings;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    ASSERT_EQ(vk_.vkCreateDescriptorSetLayout(dev, &set_info, nullptr, &set_layout), VK_SUCCESS);
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &set_layout;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vk_.vkCreatePipelineLayout(dev, &layout_info, nullptr, &layout), VK_SUCCESS);
    VkComputePipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipeline_info.stage = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline_info.stage.module = module;
    pipeline_info.stage.pName = "main";
    pipeline_info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(vk_.vkCreateComputePipelines(dev, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &pipeline), VK_SUCCESS);

    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 5}};
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 2;
    pool_info.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vk_.vkCreateDescriptorPool(dev, &pool_info, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo set_alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    set_alloc.descriptorPool = pool;
    set_alloc.descriptorSetCount = 1;
    set_alloc.pSetLayouts = &set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    ASSERT_EQ(vk_.vkAllocateDescriptorSets(dev, &set_alloc, &set), VK_SUCCESS);
    VkDescriptorBufferInfo infos[6];
    VkWriteDescriptorSet writes[6];
    for (std::uint32_t i = 0; i < 6; ++i) {
      infos[i] = VkDescriptorBufferInfo{bindings[i]->buffer, 0, VK_WHOLE_SIZE};
      writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      writes[i].dstSet = set;
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = layout_bindings[i].descriptorType;
      writes[i].pBufferInfo = &infos[i];
    }
    vk_.vkUpdateDescriptorSets(dev, 6, writes, 0, nullptr);

    VkCommandPoolCreateInfo command_pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    command_pool_info.queueFamilyIndex = d_.queue_family();
    VkCommandPool command_pool = VK_NULL_HANDLE;
    ASSERT_EQ(vk_.vkCreateCommandPool(dev, &command_pool_info, nullptr, &command_pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo command_alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    command_alloc.commandPool = command_pool;
    command_alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    command_alloc.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    ASSERT_EQ(vk_.vkAllocateCommandBuffers(dev, &command_alloc, &commands), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    ASSERT_EQ(vk_.vkBeginCommandBuffer(commands, &begin), VK_SUCCESS);
    vk_.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vk_.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
    vk_.vkCmdDispatch(commands, groups, 1, 1);
    ASSERT_EQ(vk_.vkEndCommandBuffer(commands), VK_SUCCESS);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    ASSERT_EQ(vk_.vkQueueSubmit(d_.queue(), 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(vk_.vkQueueWaitIdle(d_.queue()), VK_SUCCESS);

    vk_.vkDestroyCommandPool(dev, command_pool, nullptr);
    vk_.vkDestroyDescriptorPool(dev, pool, nullptr);
    vk_.vkDestroyPipeline(dev, pipeline, nullptr);
    vk_.vkDestroyPipelineLayout(dev, layout, nullptr);
    vk_.vkDestroyDescriptorSetLayout(dev, set_layout, nullptr);
    vk_.vkDestroyShaderModule(dev, module, nullptr);
  }

 private:
  const render::test::LavapipeDevice& d_;
  const render::test::LavapipeTable& vk_;
  std::vector<HostBuffer> buffers_;
};

std::vector<GeoPoint> Points(std::size_t n) {
  std::vector<GeoPoint> points;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>((i * 7919) % 4000) - 2000.0f, z = static_cast<float>((i * 104729) % 4000) - 2000.0f;
    const float ground = static_cast<float>(i % 120) - 10.0f;
    const float depth = i % 3 == 0 ? static_cast<float>(i % 13) * 0.1f : static_cast<float>(i % 300);
    points.push_back(GeoPoint{x, ground - depth, z, ground, static_cast<float>(i % 7) * 0.2f});
  }
  return points;
}

TEST(GeologyShaders, GiveTheCpuKernelsRecordsOnTheSoftwareDevice) {
  std::string error;
  const std::unique_ptr<render::test::LavapipeDevice> device = render::test::LavapipeDevice::Create(error);
  if (device == nullptr) GTEST_SKIP() << "no software Vulkan device: " << error;
  const std::string sample_spirv = testkit::ReadFileBytes(KEMLIN_GEOLOGY_SAMPLE_SPV);
  const std::string soil_spirv = testkit::ReadFileBytes(KEMLIN_GEOLOGY_SOIL_SPV);
  ASSERT_FALSE(sample_spirv.empty());
  ASSERT_FALSE(soil_spirv.empty());

  constexpr std::size_t kPoints = 4000;
  const std::vector<GeoPoint> points = Points(kPoints);
  const GeologySeeds seeds = DeriveGeologySeeds(20261218);
  const GeoGpuTables& tables = GpuTables();
  GeoConstants constants{tables.header, static_cast<std::uint32_t>(kPoints)};
  constants.rules.foldSeed = seeds.foldSeed;
  constants.rules.lensSeed = seeds.lensSeed;
  constants.rules.veinSeed = seeds.veinSeed;

  Runner runner(*device);
  const HostBuffer uniforms = runner.Buffer(&constants, sizeof constants, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  const HostBuffer strata = runner.Buffer(tables.strata.data(), tables.strata.size() * sizeof(GeoStratum), storage);
  const HostBuffer veins = runner.Buffer(tables.veins.data(), tables.veins.size() * sizeof(GeoVein), storage);
  const HostBuffer rows = runner.Buffer(tables.rows.data(), tables.rows.size() * sizeof(shader::GeoRow), storage);
  const HostBuffer point_buffer = runner.Buffer(points.data(), points.size() * sizeof(GeoPoint), storage);
  const HostBuffer mixes = runner.Buffer(nullptr, kPoints * sizeof(GeoMix), storage);
  const HostBuffer soils = runner.Buffer(nullptr, kPoints * sizeof(GeoSoil), storage);
  const std::uint32_t groups = (kPoints + kGeoGroupSize - 1) / kGeoGroupSize;

  const HostBuffer* sample_bindings[6] = {&uniforms, &strata, &veins, &rows, &point_buffer, &mixes};
  runner.Dispatch(sample_spirv, sample_bindings, groups);
  const HostBuffer* soil_bindings[6] = {&uniforms, &strata, &veins, &rows, &point_buffer, &soils};
  runner.Dispatch(soil_spirv, soil_bindings, groups);

  const std::vector<std::uint8_t> gpu_mixes = runner.Read(mixes, kPoints * sizeof(GeoMix));
  const std::vector<std::uint8_t> gpu_soils = runner.Read(soils, kPoints * sizeof(GeoSoil));
  std::vector<PackedSample> cpu_mixes(kPoints);
  std::vector<SoilSample> cpu_soils(kPoints);
  SampleMatter(BuiltInRules(), seeds, points, cpu_mixes);
  SampleSoil(BuiltInRules(), seeds, points, cpu_soils);
  int mismatches = 0, ore = 0;
  for (std::size_t i = 0; i < kPoints; ++i) {
    GeoMix gpu;
    std::memcpy(&gpu, gpu_mixes.data() + i * sizeof(GeoMix), sizeof gpu);
    bool same = gpu.count == cpu_mixes[i].count;
    for (int k = 0; k < 4; ++k) {
      same = same && gpu.rows[k] == cpu_mixes[i].pairs[k].row && gpu.shares[k] == cpu_mixes[i].pairs[k].share;
    }
    GeoSoil soil;
    std::memcpy(&soil, gpu_soils.data() + i * sizeof(GeoSoil), sizeof soil);
    same = same && std::memcmp(&soil, &cpu_soils[i], 20) == 0 && soil.metalRow == cpu_soils[i].metalRow &&
           std::memcmp(&soil.metalShare, &cpu_soils[i].metalShare, 8) == 0;
    if (!same && ++mismatches <= 5) ADD_FAILURE() << "point " << i << " differs";
    ore += cpu_mixes[i].count == 3;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(ore, 0);  // the points reach veins, not only plain rock
}

}  // namespace
}  // namespace kemlin::geology
