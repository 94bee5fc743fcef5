#include "engine/render/internal/scene_sway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/internal/draw_commands.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/scene_resolvers.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

TEST(SwayTable, SizesFollowTheCapacity) {
  struct Case {
    std::uint32_t capacity;
    std::uint32_t slots;
    std::uint64_t words;
  };
  for (const Case c : {Case{3, 8, 17}, Case{4096, 8192, 16385}, Case{1, 2, 5}, Case{2000000, 2097152, 4194305}}) {
    EXPECT_EQ(SwayTableSlots(c.capacity), c.slots) << c.capacity;
    EXPECT_EQ(SwayTableWords(c.capacity), c.words) << c.capacity;
  }
}

TEST(SwayTable, LookupHandsOutEntriesOnceAndRunsOutAtTheCapacity) {
  const std::uint32_t capacity = 3;
  const std::uint32_t mask = SwayTableSlots(capacity) - 1;
  std::vector<std::uint32_t> table(SwayTableWords(capacity));
  EXPECT_EQ(SwayLookup(table, capacity, mask, 10), 1u);
  EXPECT_EQ(SwayLookup(table, capacity, mask, 11), 2u);
  EXPECT_EQ(SwayLookup(table, capacity, mask, 10), 1u);  // same task, same entry
  EXPECT_EQ(SwayLookup(table, capacity, mask, 12), 3u);
  EXPECT_EQ(SwayLookup(table, capacity, mask, 13), 0u);  // past the capacity: claimed, no entry
  EXPECT_EQ(SwayLookup(table, capacity, mask, 13), 0u);
  EXPECT_EQ(table[0], 4u);
  // The task sits in the first free slot from its hash.
  const std::uint32_t slot = SwayHash(10, mask);
  EXPECT_EQ(table[1 + 2 * slot], 11u);

  // A full table answers 0 after its probes.
  std::vector<std::uint32_t> full(SwayTableWords(capacity), 0);
  for (std::size_t k = 0; k <= mask; ++k) full[1 + 2 * k] = 1000;
  EXPECT_EQ(SwayLookup(full, capacity, mask, 5), 0u);
  EXPECT_EQ(full[0], 0u);
}

struct Resources {
  Resources() {
    device = krhi::CreateRecordingDevice();
    krhi::BindingLayoutDesc layout_desc;
    layout_desc.max_descriptors = 64;
    layout = device->CreateBindingLayout(layout_desc);
    table = device->CreateDescriptorTable(layout);
    GpuResourcesDesc desc;
    desc.device = device.get();
    desc.table = table;
    desc.descriptor_capacity = 64;
    resources = std::make_unique<GpuResources>(desc);
  }
  std::shared_ptr<krhi::RecordingDevice> device;
  krhi::BindingLayoutHandle layout;
  krhi::DescriptorTableHandle table;
  std::unique_ptr<GpuResources> resources;
};

TEST(SwayTable, BuffersAppearOnceTheProducerPublishes) {
  Resources r;
  SceneSway sway(3);
  EXPECT_FALSE(sway.Ensure(*r.resources, false));
  EXPECT_FALSE(sway.Exists());
  EXPECT_EQ(sway.Mask(), 0u);
  EXPECT_TRUE(sway.Ensure(*r.resources, true));
  EXPECT_FALSE(sway.Ensure(*r.resources, true));  // created once
  EXPECT_EQ(sway.Mask(), 7u);
  EXPECT_EQ(r.resources->Buffer(sway.Table())->Desc().byte_size, 17u * 4u);
  EXPECT_EQ(r.resources->Buffer(sway.Cache())->Desc().byte_size, 3u * 64u * 16u);
  EXPECT_EQ(r.resources->Buffer(sway.Table())->Desc().debug_name, "sway table");

  SceneSway off(0);
  EXPECT_FALSE(off.Ensure(*r.resources, true));
  EXPECT_FALSE(off.Exists());
}

TEST(VisibilityResolvers, SevenAreKeptAndRunInOrderAfterTheirMarks) {
  VisibilityResolvers resolvers;
  std::vector<int> ran;
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(resolvers.Add([&ran, i](PassContext&) { ran.push_back(i); }), std::uint32_t(i));
  EXPECT_EQ(resolvers.Add([&ran](PassContext&) { ran.push_back(8); }), 0u);
  std::vector<std::string> marks;
  // The resolvers here never look at their context, which only the frame's passes make.
  alignas(std::max_align_t) std::byte storage[64] = {};
  resolvers.Run(*reinterpret_cast<PassContext*>(storage), [&](std::string_view label, std::int64_t value) {
    marks.push_back(std::string(label) + " " + std::to_string(value));
  });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(marks.front(), "visibility resolver 1");
  EXPECT_EQ(marks.back(), "visibility resolver 7");
}

TEST(VisibilityResolvers, ReadsJoinTheMaterialResolvePassWhenItHasAList) {
  kecs::world world;
  graph::RegisterComponents(world);
  VisibilityResolvers resolvers;
  const std::string_view reads[] = {"Snow", "Wetness"};
  // No pass yet: registered all the same.
  EXPECT_EQ(resolvers.AddReading(&world, [](PassContext&) {}, reads), 1u);
  kecs::entity pass = world.entity("MaterialResolve");
  EXPECT_EQ(resolvers.AddReading(&world, [](PassContext&) {}, reads), 2u);
  EXPECT_EQ(pass.get<graph::Reads>(), nullptr);
  const graph::ResourceAccess own[] = {{"Visibility", 0, 0}};
  pass.set(graph::Reads{graph::ResourceLists::Intern(own)});
  EXPECT_EQ(resolvers.AddReading(&world, [](PassContext&) {}, reads), 3u);
  std::vector<std::string> names;
  for (const graph::ResourceAccess& a : graph::ResourceLists::Entries(pass.get<graph::Reads>()->list))
    names.emplace_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Visibility", "Snow", "Wetness"}));
}

class TilesHost final : public DrawCommandHost {
 public:
  bool FrameOpen() const override { return open; }
  bool DeviceLost() const override { return false; }
  bool Pipeline(std::uint32_t id, PipelineView& out) override {
    if (id == 0 || id >= pipelines.size()) return false;
    out = pipelines[id];
    return true;
  }
  void ResolvePipelines() override {}
  krhi::ICommandList* RecordingTarget() override { return list.get(); }
  krhi::ICommandList* ImmediateCommandList() override { return list.get(); }
  void Breadcrumb(std::string_view label, std::int64_t value) override {
    marks.push_back(std::string(label) + " " + std::to_string(value));
  }
  krhi::DescriptorTableHandle GlobalTable() override { return table; }
  std::uint32_t BufferReadIndex(std::uint32_t handle) override { return handle; }
  krhi::BufferHandle LiveBuffer(std::uint32_t handle) override { return handle == 5 ? tiles : nullptr; }
  krhi::TextureHandle LiveTexture(std::uint32_t) override { return nullptr; }
  std::uint32_t FrameConstantsBuffer() const override { return 1; }
  krhi::RenderTargets Framebuffer(std::uint8_t) override { return {}; }
  std::uint32_t RenderWidth() const override { return 64; }
  std::uint32_t RenderHeight() const override { return 64; }

  bool open = true;
  std::vector<PipelineView> pipelines{PipelineView{}};
  krhi::CommandListHandle list;
  krhi::DescriptorTableHandle table;
  krhi::BufferHandle tiles;
  std::vector<std::string> marks;
};

TEST(VisibilityResolvers, TilesDispatchIndirectlyFromTheKindsArguments) {
  Resources r;
  TilesHost host;
  host.table = r.table;
  host.list = r.device->CreateCommandList({});
  host.list->Open();
  krhi::BufferDesc desc;
  desc.byte_size = 256;
  desc.is_draw_indirect_args = true;
  desc.debug_name = "material tiles";
  host.tiles = r.device->CreateBuffer(desc);
  krhi::ShaderDesc shader;
  shader.type = krhi::ShaderType::Compute;
  krhi::ComputePipelineDesc compute;
  compute.cs = r.device->CreateShader(shader, scan_testdata::empty_cs().spirv);
  compute.layout = r.layout;
  PipelineView view;
  view.compute = r.device->CreateComputePipeline(compute);
  host.pipelines.push_back(view);  // 1: compute
  PipelineView graphics;
  graphics.kind = 3;
  host.pipelines.push_back(graphics);  // 2: a draw pipeline
  DrawCommands commands(*r.device, host);

  DispatchVisibilityTiles(host, commands, 5, 1, 0, 8);  // no such kind
  DispatchVisibilityTiles(host, commands, 5, 2, 0, 3);  // not compute
  DispatchVisibilityTiles(host, commands, 5, 9, 0, 3);  // past the table
  host.open = false;
  DispatchVisibilityTiles(host, commands, 5, 1, 0, 3);  // no frame
  host.open = true;
  EXPECT_TRUE(host.marks.empty());
  DispatchVisibilityTiles(host, commands, 6, 1, 0, 3);  // no tiles buffer: marked, not dispatched
  DispatchVisibilityTiles(host, commands, 5, 1, 0, 3);
  EXPECT_EQ(host.marks, (std::vector<std::string>{"visibility tiles, kind 3", "visibility tiles, kind 3"}));
  const auto& recorded = r.device->Commands(*host.list);
  const auto indirect = std::count_if(recorded.begin(), recorded.end(), [](const krhi::Command& c) {
    return c.op == krhi::Op::DispatchIndirect;
  });
  ASSERT_EQ(indirect, 1);
  const auto at = std::find_if(recorded.begin(), recorded.end(),
                               [](const krhi::Command& c) { return c.op == krhi::Op::DispatchIndirect; });
  EXPECT_EQ(at->values.at(0), 36u);
  EXPECT_EQ(r.device->ErrorCount(), 0u);
}

}  // namespace
}  // namespace kemlin::render
