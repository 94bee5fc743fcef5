#include "engine/render/internal/scene_assembly_cull.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/internal/scene_recording_test_support.h"
#include "engine/render/shaders/assembly_kernels.h"
#include "engine/render/shaders/shader_list.h"

namespace kemlin::render {
namespace {

using Lines = std::vector<std::string>;
using kemlin::shader_common::uvec2;

class AssemblyCullTest : public test::SceneRecording {
 protected:
  AssemblyCullTest() {
    r.table = table;
    r.cull = Pipeline(shaders::assembly_cull(), "assembly_cull");
    r.clamp = Pipeline(shaders::assembly_clamp(), "assembly_clamp");
    r.parts = Pipeline(shaders::assembly_parts(), "assembly_parts");
    r.finalize = Pipeline(shaders::assembly_finalize(), "assembly_finalize");
    r.expansion = Constants("assembly expansion");
    r.args = Buffer("assembly args", 32, 4, true);
    r.counters = Buffer("assembly counters", 32, 4, false);
    r.visible = Buffer("assembly visible", 16 * 4, 4, false);
    r.instances = Buffer("instances", 96 * 48, 48, false);
    r.instance_materials = Buffer("instance materials", 96 * 4, 4, false);
    r.tasks = Buffer("meshlet tasks", 192 * 8, 8, false);
    layout.instances = 64;
    layout.extra_instances = 32;
    layout.static_tasks = 128;
    layout.dynamic_tasks = 64;
    layout.max_assembly_instances = 16;
  }

  AssemblyCullResources r;
  SceneLayout layout;
};

TEST_F(AssemblyCullTest, ConstantsPlaceTheExpansionAboveTheOrdinaryInstancesAndTasks) {
  AssemblyCullIndices indices;
  indices.assemblies = 11;
  indices.parts = 12;
  indices.instances = 13;
  indices.visible = 14;
  indices.args = 15;
  indices.counters = 16;
  indices.draws = 17;
  indices.draw_materials = 18;
  indices.tasks = 19;
  const blocks::AssemblyConstants c = AssemblyCullConstants(layout, indices, 100, 1.5f, 2.0f);
  EXPECT_EQ(c.assemblies, uvec2(11, 0));
  EXPECT_EQ(c.parts, uvec2(12, 0));
  EXPECT_EQ(c.instances, uvec2(13, 0));
  EXPECT_EQ(c.visible, uvec2(14, 0));
  EXPECT_EQ(c.args, uvec2(15, 0));
  EXPECT_EQ(c.counters, uvec2(16, 0));
  EXPECT_EQ(c.draws, uvec2(17, 0));
  EXPECT_EQ(c.draw_materials, uvec2(18, 0));
  EXPECT_EQ(c.tasks, uvec2(19, 0));
  EXPECT_EQ(c.instance_count, 100u);
  EXPECT_EQ(c.draw_base, 64u);
  EXPECT_EQ(c.draw_capacity, 32u);
  EXPECT_EQ(c.task_base, 128u);
  EXPECT_EQ(c.task_capacity, 64u);
  EXPECT_EQ(c.lod_error_pixels, 1.5f);
  EXPECT_EQ(c.part_pixels, 2.0f);
  EXPECT_EQ(c.visible_capacity, 16u);
  EXPECT_EQ(c.padding0 | c.padding1, 0u);

  // All 112 bytes go to "assembly expansion"; the arguments and counters start at zero.
  RecordAssemblyCull(*list, r, c, 4, 9, Marks());
  const std::vector<std::byte> written = WrittenBytes("assembly expansion");
  ASSERT_EQ(written.size(), 112u);
  EXPECT_EQ(std::memcmp(written.data(), &c, sizeof c), 0);
  for (const char* name : {"assembly args", "assembly counters"}) {
    EXPECT_EQ(WrittenBytes(name), std::vector<std::byte>(32, std::byte{0})) << name;
  }
}

TEST_F(AssemblyCullTest, TheChainRecordsItsFourDispatchesInOrder) {
  // 100 live instance slots: two groups of 64.
  RecordAssemblyCull(*list, r, AssemblyCullConstants(layout, {}, 100, 1.0f, 0.0f), 4, 9, Marks());
  EXPECT_EQ(Recorded(), (Lines{
                            "barrier 'assembly expansion' 0x0->0x1000",
                            "writeBuffer 'assembly expansion' 0 112",
                            "barrier 'assembly args' 0x0->0x1000",
                            "writeBuffer 'assembly args' 0 32 [0000000000000000000000000000000000000000000000000000000000000000]",
                            "barrier 'assembly counters' 0x0->0x1000",
                            "writeBuffer 'assembly counters' 0 32 [0000000000000000000000000000000000000000000000000000000000000000]",
                            "barrier 'assembly args' 0x1000->0x80",
                            "barrier 'assembly counters' 0x1000->0x80",
                            "barrier 'assembly visible' 0x0->0x80",
                            "barrier 'instances' 0x0->0x80",
                            "barrier 'instance materials' 0x0->0x80",
                            "barrier 'meshlet tasks' 0x0->0x80",
                            "setComputeState assembly_cull",
                            "push 4 0 9 0",
                            "dispatch 2 1 1",
                            "uavBarrier 'assembly args'",
                            "setComputeState assembly_clamp",
                            "push 4 0 9 0",
                            "dispatch 1 1 1",
                            "barrier 'assembly args' 0x80->0x70",
                            "barrier 'assembly visible' 0x80->0x60",
                            "uavBarrier 'assembly counters'",
                            "uavBarrier 'meshlet tasks'",
                            "barrier 'assembly args' 0x70->0x10",  // the indirect read alone
                            "setComputeState assembly_parts 'assembly args'",
                            "push 4 0 9 0",
                            "dispatchIndirect 0",
                            "barrier 'assembly args' 0x10->0x80",
                            "uavBarrier 'assembly counters'",
                            "setComputeState assembly_finalize",
                            "push 4 0 9 0",
                            "dispatch 1 1 1",
                            "barrier 'assembly args' 0x80->0x70",
                            "barrier 'assembly counters' 0x80->0x60",
                            "barrier 'instances' 0x80->0x60",
                            "barrier 'instance materials' 0x80->0x60",
                            "barrier 'meshlet tasks' 0x80->0x60",
                        }));
  EXPECT_EQ(marks, (Lines{"assembly cull -1", "assembly parts -1"}));
}

TEST_F(AssemblyCullTest, GroupCountsFollowTheInstanceSlots) {
  struct Case {
    std::uint32_t slots;
    const char* dispatch;
  };
  for (const Case k : {Case{1, "dispatch 1 1 1"}, Case{64, "dispatch 1 1 1"}, Case{65, "dispatch 2 1 1"},
                       Case{4096, "dispatch 64 1 1"}}) {
    list->Close();
    list->Open();
    RecordAssemblyCull(*list, r, AssemblyCullConstants(layout, {}, k.slots, 1.0f, 0.0f), 4, 9, Marks());
    const Lines lines = Recorded();
    ASSERT_GT(lines.size(), 14u);
    EXPECT_EQ(lines[14], k.dispatch) << k.slots;
  }
}

TEST_F(AssemblyCullTest, WithoutTheArgumentBufferThePartsDispatchIsSkipped) {
  r.args = nullptr;
  RecordAssemblyCull(*list, r, AssemblyCullConstants(layout, {}, 3, 1.0f, 0.0f), 4, 9, Marks());
  Lines dispatched;
  for (const std::string& line : Recorded()) {
    if (line.rfind("setComputeState", 0) == 0) dispatched.push_back(line);
    EXPECT_EQ(line.find("indirect"), std::string::npos) << line;
  }
  EXPECT_EQ(dispatched, (Lines{"setComputeState assembly_cull", "setComputeState assembly_clamp",
                               "setComputeState assembly_finalize"}));
  EXPECT_EQ(marks, (Lines{"assembly cull -1", "assembly parts -1"}));
}

// The recorded constants and groups drive the kernels: the cull's two groups reach slot 99,
// and its part lands above the ordinary instances and static tasks.
TEST_F(AssemblyCullTest, TheRecordedConstantsAndGroupsDriveTheKernels) {
  AssemblyCullIndices indices;
  indices.assemblies = 1;
  indices.parts = 2;
  indices.instances = 3;
  indices.visible = 4;
  indices.args = 5;
  indices.counters = 6;
  indices.draws = 7;
  indices.draw_materials = 8;
  indices.tasks = 9;
  const blocks::AssemblyConstants c = AssemblyCullConstants(layout, indices, 100, 0.0f, 0.0f);
  RecordAssemblyCull(*list, r, c, 4, 9, Marks());
  const Lines lines = Recorded();
  ASSERT_EQ(lines[14], "dispatch 2 1 1");

  shader::KernelMemory mem;
  const auto put = [&](std::uint32_t view, std::uint32_t index, const auto& record) {
    std::vector<shader::uint>& words = mem.buffers[view];
    const std::size_t per = sizeof(record) / 4;
    if (words.size() < (index + 1) * per) words.resize((index + 1) * per, 0u);
    std::memcpy(words.data() + index * per, &record, sizeof(record));
  };
  blocks::AssemblyGpu assembly{};
  assembly.radius = 1.0f;
  assembly.part_count = 1;
  put(1, 0, assembly);
  blocks::AssemblyPartGpu part{};
  part.scale = 1.0f;
  part.rotation = shader::vec4(0, 0, 0, 1);
  part.radius = 1.0f;
  part.first_meshlet = 40;
  part.meshlet_count = 2;
  put(2, 0, part);
  blocks::AssemblyInstanceGpu free_slot{};
  free_slot.assembly = shader::kAssemblyNone;
  for (std::uint32_t slot = 0; slot < 99; ++slot) put(3, slot, free_slot);
  blocks::AssemblyInstanceGpu placed{};
  placed.position_hi = shader::vec3(0, 0, 5);
  placed.scale = 1.0f;
  placed.rotation = shader::vec4(0, 0, 0, 1);
  put(3, 99, placed);
  mem.buffers[4].assign(16, 0u);
  mem.buffers[5].assign(8, 0u);
  mem.buffers[6].assign(8, 0u);
  mem.buffers[7].assign(96 * 12, 0u);
  mem.buffers[8].assign(96, 0u);
  mem.buffers[9].assign(192 * 2, 0u);
  shader::AssemblyView view{};
  for (int p = 0; p < 6; ++p) view.planes[p] = shader::vec4(0, 0, 0, 1);  // nothing outside
  view.proj_y = 1.0f;
  view.viewport_height = 100.0f;

  for (std::uint32_t i = 0; i < 2 * shader::kAssemblyThreads; ++i) shader::AssemblyCull(mem, c, view, i);
  shader::AssemblyClamp(mem, c);
  for (std::uint32_t g = 0; g < mem.buffers[5][0]; ++g) {
    for (std::uint32_t t = 0; t < shader::kAssemblyThreads; ++t) shader::AssemblyParts(mem, c, view, g, t);
  }
  shader::AssemblyFinalize(mem, c);
  EXPECT_EQ(mem.faults, 0u);
  EXPECT_EQ(mem.buffers[4][0], 99u);
  EXPECT_EQ(mem.buffers[6][shader::kAssemblyPartsDrawn], 1u);
  EXPECT_EQ(mem.buffers[7][64 * 12 + 7], 40u);  // first_meshlet of instance 64
  EXPECT_EQ(mem.buffers[9][128 * 2], 64u);       // task 128: instance 64, meshlet 0
  EXPECT_EQ(mem.buffers[9][129 * 2 + 1], 1u);
  EXPECT_EQ(mem.buffers[5][shader::kAssemblyArgsTasks], 1u);
}

}  // namespace
}  // namespace kemlin::render
