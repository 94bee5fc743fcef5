#include "engine/render/internal/scene_sway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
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

// A position whose low float bits carry the binding (bone, kind, weight of 15ths).
SwayVec3 Bound(float x, float y, float z, std::uint32_t bone, std::uint32_t kind, std::uint32_t weight) {
  const auto set = [](float v, std::uint32_t low) {
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(v) & ~15u) | (low & 15u));
  };
  return {set(x, bone & 15u), set(y, ((kind & 3u) << 2) | ((bone >> 4) & 3u)), set(z, weight)};
}

SwayLook Look() {
  SwayLook look;
  look.full_wind_mps = 10.0f;
  look.gust_base = 1.0f;
  return look;
}

TEST(SwayBend, BindingsComeFromTheLowBitsOfThePosition) {
  const SwayBinding b = SwayBindingOf(Bound(1.0f, 2.0f, 3.0f, 37, 1, 15));
  EXPECT_EQ(b.bone, 37u);
  EXPECT_EQ(b.kind, 1u);
  EXPECT_EQ(b.weight, 1.0f);
}

TEST(SwayBend, TheTrunkBendsDownwindWithHeightSquaredAndIsCut) {
  InstanceSway sway;
  sway.rig = 1;  // a rig without bones
  sway.wind[0] = 10.0f;
  sway.trunk_flex = 0.01f;
  sway.max_offset = 100.0f;
  const std::array<float, 4> identity{0, 0, 0, 1};
  const SwayVec3 p = Bound(0.0f, 4.0f, 0.0f, 0, 2, 0);
  // Full wind: strength = 1 x 1 x 1; offset = 0.01 x h^2 along +x.
  SwayVec3 off = SwayOffset(p, {0, 1, 0}, identity, 0.0f, sway, {}, Look());
  EXPECT_NEAR(off[0], 0.01f * p[1] * p[1], 1e-5f);
  EXPECT_NEAR(off[1], 0.0f, 1e-6f);
  // Half wind: a = 0.5, strength = 0.5 x 0.75.
  sway.wind[0] = 5.0f;
  off = SwayOffset(p, {0, 1, 0}, identity, 0.0f, sway, {}, Look());
  EXPECT_NEAR(off[0], 0.375f * 0.01f * p[1] * p[1], 1e-5f);
  // The instance turned a quarter about y: the wind arrives along its own z.
  const float s = std::sqrt(0.5f);
  off = SwayOffset(p, {0, 1, 0}, {0, s, 0, s}, 0.0f, sway, {}, Look());
  EXPECT_NEAR(off[0], 0.0f, 1e-5f);
  EXPECT_NEAR(std::abs(off[2]), 0.375f * 0.01f * p[1] * p[1], 1e-5f);
  // Cut to max_offset.
  sway.max_offset = 0.01f;
  off = SwayOffset(p, {0, 1, 0}, identity, 0.0f, sway, {}, Look());
  EXPECT_NEAR(std::hypot(off[0], off[1], off[2]), 0.01f, 1e-6f);
  // No rig or no wind: nothing.
  sway.rig = 0;
  off = SwayOffset(p, {0, 1, 0}, identity, 0.0f, sway, {}, Look());
  EXPECT_EQ(off, (SwayVec3{0, 0, 0}));
  sway.rig = 1;
  sway.wind[0] = 0.0f;
  sway.wind[1] = 0.0f;
  off = SwayOffset(p, {0, 1, 0}, identity, 0.0f, sway, {}, Look());
  EXPECT_EQ(off, (SwayVec3{0, 0, 0}));
}

TEST(SwayBend, ABoneTurnsItsVerticesAboutItsPivotAndLeavesFlutterAlongTheNormal) {
  InstanceSway sway;
  sway.rig = (1u << 24) | 1u;  // bone 0, one bone
  sway.wind[0] = 10.0f;
  sway.max_offset = 100.0f;
  SwayBone bone;
  bone.axis[1] = 1.0f;  // up: cross(up, +x) = -z
  bone.flex = 0.5f;
  bone.parent = 1;  // ends the chain
  const std::vector<SwayBone> bones{bone};
  const std::array<float, 4> identity{0, 0, 0, 1};
  // Full weight at time 0: the rotation vector is (0, 0, -0.5), a turn of 0.5 rad about -z.
  const SwayVec3 p = Bound(0.0f, 2.0f, 0.0f, 0, 0, 15);
  const SwayVec3 off = SwayOffset(p, {0, 1, 0}, identity, 0.0f, sway, bones, Look());
  EXPECT_NEAR(off[0], p[1] * std::sin(0.5f), 1e-4f);
  EXPECT_NEAR(off[1], p[1] * (std::cos(0.5f) - 1.0f), 1e-4f);
  // Weight 0 on a bone-weighted vertex: no turn.
  const SwayVec3 still = SwayOffset(Bound(0.0f, 2.0f, 0.0f, 0, 0, 0), {0, 1, 0}, identity, 0.0f, sway, bones, Look());
  EXPECT_NEAR(still[0], 0.0f, 1e-6f);
  // A bone past the published ones ends the chain rather than reading beyond them.
  sway.rig = (1u << 24) | 5u;
  const SwayVec3 none = SwayOffset(p, {0, 1, 0}, identity, 0.0f, sway, bones, Look());
  EXPECT_NEAR(none[0], 0.0f, 1e-6f);

  // A leaf vertex flutters along its normal.
  InstanceSway leaf;
  leaf.rig = 1;
  leaf.wind[0] = 10.0f;
  leaf.flutter = 0.2f;
  leaf.phase = 1.0f;
  leaf.max_offset = 100.0f;
  SwayLook look = Look();
  look.flutter_wind = 1.0f;
  look.flutter_base = 1.0f;
  const SwayVec3 q = Bound(0.0f, 0.0f, 0.0f, 0, 1, 15);
  const SwayVec3 flutter = SwayOffset(q, {0, 0, 1}, identity, 0.0f, leaf, {}, look);
  const float wave = std::sin(61.0f * q[0] + 47.0f * q[1] + 53.0f * q[2] + 1.0f);
  EXPECT_NEAR(flutter[2], wave * 0.2f, 1e-5f);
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
