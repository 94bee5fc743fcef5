#include "engine/render/internal/scene_resolve_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/readbacks.h"
#include "engine/render/internal/scene_recording_test_support.h"
#include "engine/render/internal/scene_resolvers.h"
#include "engine/render/shaders/scene/shader_list.h"
#include "engine/render/shaders/shader_list.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

using Lines = std::vector<std::string>;
using kemlin::shader_common::uvec2;

constexpr std::uint32_t kWidth = 64;  // 8 x 4 tiles
constexpr std::uint32_t kHeight = 32;

// The lines of `all` that contain `part`, in order.
Lines Matching(const Lines& all, std::string_view part) {
  Lines out;
  for (const std::string& line : all) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

class SceneResolveTest : public test::SceneRecording {
 protected:
  SceneResolveTest() {
    GpuResourcesDesc desc;
    desc.device = device.get();
    desc.device_lost = &lost;
    gpu = std::make_unique<GpuResources>(desc);
    readbacks = std::make_unique<Readbacks>(*gpu);
    gpu->SetFrameCommandList(list.get());

    MaterialResources(resources.material, kWidth, kHeight);
    resources.resolve = Pipeline(shaders::scene::meshlet_resolve(), "meshlet_resolve");
    resources.resolve_guides = Pipeline(shaders::scene::meshlet_resolve_guides(), "meshlet_resolve_guides");
    krhi::BufferDesc constants;
    constants.byte_size = 512;
    constants.is_constant_buffer = true;
    constants.debug_name = "scene resolve";
    resources.scene_resolve = device->CreateBuffer(constants);
    resources.feedback = Buffer("vt feedback", 64, 4, false);

    MaterialPassFrame& f = frame.material;
    f.width = kWidth;
    f.height = kHeight;
    f.frame_index = 30;
    f.frame_constants = 4;
    f.classify_index = 5;
    f.rate_index = 6;
    f.visibility = 7;
    f.tiles_write = 8;
    f.hdr_write = 9;
    frame.tiles_buffer = pass.EnsureTiles(*gpu, 0, kWidth, kHeight);
    resources.material.tiles = gpu->Buffer(frame.tiles_buffer);

    frame.has_geometry = true;
    frame.scene_resolve_index = 10;
    frame.scene.vis_buffer = {7, 0};
    frame.scene.hdr_out = {9, 0};
    frame.scene.task_count = 123;
    frame.scene.ambient_occlusion = {99, 0};  // stale: the frame's inputs replace it
    frame.virtual_textures.rows = 21;
    frame.virtual_textures.feedback = 22;
    frame.virtual_textures.physical[3] = 23;
    frame.virtual_textures.tile_shift = 5;
    frame.readbacks = readbacks.get();
    frame.world = &world;

    inputs.vis_buffer = 7;
    inputs.hdr_out = 9;
    inputs.material_tiles = 11;
    inputs.width = kWidth;
    inputs.height = kHeight;
  }

  // Records one pass with `count` resolvers, each dispatching its own id in groups.
  Lines RecordWith(std::uint32_t count) {
    VisibilityResolvers resolvers;
    for (std::uint32_t i = 1; i <= count; ++i) {
      resolvers.Add([this, i](PassContext& context) {
        seen.push_back(context.visibility);
        context.list->Dispatch(i, 1, 1);
      });
    }
    pass.Record(*list, resources, frame, inputs, resolvers, Marks());
    return Recorded();
  }
  blocks::Scene WrittenScene() {
    blocks::Scene s{};
    const std::vector<std::byte> bytes = WrittenBytes("scene resolve");
    EXPECT_EQ(bytes.size(), sizeof s);
    std::memcpy(&s, bytes.data(), std::min(bytes.size(), sizeof s));
    return s;
  }

  std::atomic<bool> lost{false};
  std::unique_ptr<GpuResources> gpu;
  std::unique_ptr<Readbacks> readbacks;
  kecs::world world;
  SceneResolvePass pass;
  SceneResolveResources resources;
  SceneResolveFrame frame;
  VisibilityInputs inputs;
  std::vector<VisibilityInputs> seen;
};

// The work lists of an 8 x 4 tile frame.
const Lines kWorkLists{"barrier 'material tiles' 0x60->0x1000",
                       "writeBuffer 'material tiles' 0 288",
                       "barrier 'material classify' 0x0->0x1000",
                       "writeBuffer 'material classify' 0 48",
                       "barrier 'material tiles' 0x1000->0x80",
                       "setComputeState material_count",
                       "push 4 0 5 0",
                       "dispatch 8 4 1",
                       "uavBarrier 'material tiles'",
                       "setComputeState material_offsets",
                       "push 4 0 5 0",
                       "dispatch 1 1 1",
                       "uavBarrier 'material tiles'",
                       "setComputeState material_scatter",
                       "push 4 0 5 0",
                       "dispatch 8 4 1",
                       "barrier 'material tiles' 0x80->0x70"};

TEST_F(SceneResolveTest, WorkListsResolveResolversRateAndCensusInOrder) {
  pass.Tiles().MarkVrs(3);
  const Lines lines = RecordWith(1);
  Lines expected = kWorkLists;
  for (const char* line : {// the resolve over kind 0's list
                           "barrier 'scene resolve' 0x0->0x1000", "writeBuffer 'scene resolve' 0 504",
                           "barrier 'vt feedback' 0x0->0x80", "barrier 'material tiles' 0x70->0x10",
                           "setComputeState meshlet_resolve 'material tiles'", "push 4 0 10 0",
                           "dispatchIndirect 0", "barrier 'vt feedback' 0x80->0x60",
                           // the one resolver
                           "dispatch 1 1 1",
                           // the smoothness pass
                           "barrier 'HDR' 0x0->0x80 (mip 0 slice 0)", "barrier 'material rate' 0x0->0x1000",
                           "writeBuffer 'material rate' 0 48", "barrier 'material tiles' 0x10->0x80",
                           "setComputeState material_rate", "push 4 0 6 0", "dispatch 8 4 1",
                           "barrier 'material tiles' 0x80->0x60",
                           // the census
                           "barrier 'material tiles' 0x60->0x2000",
                           "copyBuffer 'async readback' 'material tiles' 0 128 36"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(marks, (Lines{"material work lists -1", "material resolve -1", "visibility resolver 1",
                          "material rate -1"}));
  EXPECT_EQ(readbacks->Pending(), 1u);
}

TEST_F(SceneResolveTest, ResolversRunInOrderAfterTheResolveWithTheFrameInputs) {
  for (const std::uint32_t count : {0u, 1u, 7u}) {
    SCOPED_TRACE(count);
    list->Close();
    list->Open();
    marks.clear();
    seen.clear();
    const Lines lines = RecordWith(count);
    Lines dispatches = Matching(lines, "dispatch");
    // Count, offsets and scatter, the resolve, then one per resolver in registration order.
    Lines expected{"dispatch 8 4 1", "dispatch 1 1 1", "dispatch 8 4 1", "dispatchIndirect 0"};
    Lines expected_marks{"material work lists -1", "material resolve -1"};
    for (std::uint32_t i = 1; i <= count; ++i) {
      expected.push_back("dispatch " + std::to_string(i) + " 1 1");
      expected_marks.push_back("visibility resolver " + std::to_string(i));
    }
    EXPECT_EQ(dispatches, expected);
    EXPECT_EQ(marks, expected_marks);  // no coarse kinds: no smoothness pass
    ASSERT_EQ(seen.size(), count);
    for (const VisibilityInputs& s : seen) EXPECT_EQ(std::memcmp(&s, &inputs, sizeof s), 0);
    // The census copy comes last, after everything that writes its counters.
    EXPECT_EQ(lines.back(), "copyBuffer 'async readback' 'material tiles' 0 128 36");
  }
}

TEST_F(SceneResolveTest, TheResolveConstantsAreTheCachedBlockWithTheFrameInputs) {
  inputs.ambient_occlusion = 12;
  inputs.ao_width = 32;
  inputs.ao_height = 16;
  inputs.contact_shadows = 13;
  inputs.indirect_diffuse = 14;
  inputs.reflections = 15;
  inputs.subsurface_diffuse = 16;
  inputs.subsurface_params = 17;
  inputs.guide_diffuse_albedo = (std::uint64_t{1} << 32) | 18;  // the high word is kept
  inputs.guide_specular_albedo = 19;
  inputs.guide_normal_roughness = 20;
  inputs.ray_indirect_diffuse = 24;
  RecordWith(0);
  const blocks::Scene s = WrittenScene();
  EXPECT_EQ(s.material_tiles, uvec2(11, 0));
  EXPECT_EQ(s.ambient_occlusion, uvec2(12, 0));
  EXPECT_EQ(s.ao_size, uvec2(32, 16));
  EXPECT_EQ(s.contact_shadows, uvec2(13, 0));
  EXPECT_EQ(s.indirect_diffuse, uvec2(14, 0));
  EXPECT_EQ(s.reflections, uvec2(15, 0));
  EXPECT_EQ(s.subsurface_diffuse, uvec2(16, 0));
  EXPECT_EQ(s.subsurface_params, uvec2(17, 0));
  EXPECT_EQ(s.guide_diffuse_albedo, uvec2(18, 1));
  EXPECT_EQ(s.guide_specular_albedo, uvec2(19, 0));
  EXPECT_EQ(s.guide_normal_roughness, uvec2(20, 0));
  EXPECT_EQ(s.ray_indirect_diffuse, uvec2(24, 0));
  EXPECT_EQ(s.virtual_textures.rows, uvec2(21, 0));
  EXPECT_EQ(s.virtual_textures.feedback, uvec2(22, 0));
  EXPECT_EQ(s.virtual_textures.physical.w, 23u);
  EXPECT_EQ(s.virtual_textures.tile_shift, 5u);
  // What the cached block already held stays.
  EXPECT_EQ(s.vis_buffer, uvec2(7, 0));
  EXPECT_EQ(s.hdr_out, uvec2(9, 0));
  EXPECT_EQ(s.task_count, 123u);
  // The diffuse guide picks the guide variant.
  EXPECT_EQ(Matching(Recorded(), "setComputeState meshlet_resolve"), (Lines{"setComputeState meshlet_resolve_guides 'material tiles'"}));
  // Absent inputs clear what the cached block held.
  list->Close();
  list->Open();
  inputs = VisibilityInputs{};
  RecordWith(0);
  EXPECT_EQ(WrittenScene().ambient_occlusion, uvec2(0, 0));
  EXPECT_EQ(WrittenScene().ao_size, uvec2(0, 0));
}

TEST_F(SceneResolveTest, PathsWithoutGeometryPipelinesOrBuffers) {
  struct Case {
    const char* name;
    bool geometry;
    bool resolve;
    bool guides_pipeline;
    bool guide_bound;
    bool work_lists;
    bool feedback;
    const char* pipeline;  // the resolve bound, or "" for no resolve dispatch
    bool census;
  };
  for (const Case k : {
           Case{"no geometry", false, true, true, true, true, true, "", true},
           Case{"no resolve pipeline", true, false, true, true, true, true, "", true},
           Case{"no guide variant", true, true, false, true, true, true, "meshlet_resolve", true},
           Case{"guides not bound", true, true, true, false, true, true, "meshlet_resolve", true},
           Case{"no work-list pipeline", true, true, true, false, false, true, "meshlet_resolve", false},
           Case{"no feedback buffer", true, true, true, false, true, false, "meshlet_resolve", true},
       }) {
    SCOPED_TRACE(k.name);
    list->Close();
    list->Open();
    marks.clear();
    SceneResolveResources r = resources;
    SceneResolveFrame f = frame;
    f.has_geometry = k.geometry;
    if (!k.resolve) r.resolve = nullptr;
    if (!k.guides_pipeline) r.resolve_guides = nullptr;
    if (!k.work_lists) r.material.scatter = nullptr;
    if (!k.feedback) r.feedback = nullptr;
    VisibilityInputs in = inputs;
    in.guide_diffuse_albedo = k.guide_bound ? 18 : 0;
    VisibilityResolvers resolvers;
    bool ran = false;
    resolvers.Add([&ran](PassContext&) { ran = true; });
    const std::size_t pending = readbacks->Pending();
    pass.Record(*list, r, f, in, resolvers, Marks());
    const Lines lines = Recorded();

    EXPECT_TRUE(ran);  // resolvers run on every path
    const std::string pipeline = k.pipeline;
    const Lines resolves = Matching(lines, "setComputeState meshlet_resolve");
    EXPECT_EQ(resolves, pipeline.empty() ? Lines{} : Lines{"setComputeState " + pipeline + " 'material tiles'"});
    EXPECT_EQ(Matching(lines, "dispatchIndirect").size(), pipeline.empty() ? 0u : 1u);
    EXPECT_EQ(Matching(lines, "'scene resolve'").size(), pipeline.empty() ? 0u : 2u);
    EXPECT_EQ(Matching(lines, "'vt feedback'").size(), !pipeline.empty() && k.feedback ? 2u : 0u);
    EXPECT_EQ(std::count(marks.begin(), marks.end(), "material resolve -1"), pipeline.empty() ? 0 : 1);
    EXPECT_EQ(readbacks->Pending() - pending, k.census ? 1u : 0u);
  }
}

TEST_F(SceneResolveTest, TheCensusArrivesWithWhatThePassLeftInTheTiles) {
  VisibilityResolvers resolvers;
  // Stands in for the material shaders, which count the frame's pixels at byte 128.
  resolvers.Add([this](PassContext& context) {
    std::uint32_t counts[9];
    for (std::uint32_t i = 0; i < 9; ++i) counts[i] = 1000 + i;
    context.list->WriteBuffer(resources.material.tiles, std::as_bytes(std::span(counts)), 128);
  });
  pass.Record(*list, resources, frame, inputs, resolvers, Marks());
  list->Close();
  device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
  readbacks->FenceReadbacks();
  device->WaitForIdle();
  readbacks->CompleteReadbacks();
  ASSERT_TRUE(world.has<ScreenCensus>());
  const ScreenCensus census = *world.get<ScreenCensus>();
  EXPECT_EQ(census.frame, 30u);
  EXPECT_EQ(census.width, kWidth);
  EXPECT_EQ(census.height, kHeight);
  EXPECT_EQ(census.counters[0], 1000u);
  EXPECT_EQ(census.counters[8], 1008u);
  EXPECT_EQ(readbacks->LatestScreenCensus().counters[4], 1004u);
}

TEST_F(SceneResolveTest, TheTilesBufferGrowsOnlyAndReleasesTheOldOne) {
  const std::uint32_t first = frame.tiles_buffer;
  ASSERT_NE(first, 0u);
  const krhi::BufferDesc& made = resources.material.tiles->Desc();
  EXPECT_EQ(made.byte_size, 288u + 260u * 32u);
  EXPECT_EQ(made.struct_stride, 4u);
  EXPECT_TRUE(made.can_have_uavs);
  EXPECT_TRUE(made.is_draw_indirect_args);
  EXPECT_EQ(pass.Tiles().EntryCapacity(), 64u * 32u);

  EXPECT_EQ(pass.EnsureTiles(*gpu, first, kWidth, kHeight), first);
  EXPECT_EQ(pass.EnsureTiles(*gpu, first, 16, 16), first);  // never shrinks
  const std::uint32_t grown = pass.EnsureTiles(*gpu, first, 128, 64);
  EXPECT_NE(grown, first);
  EXPECT_FALSE(gpu->Buffer(first));  // released behind the frame fence
  ASSERT_TRUE(gpu->Buffer(grown));
  EXPECT_EQ(gpu->Buffer(grown)->Desc().byte_size, 288u + 260u * 128u);
  EXPECT_EQ(pass.Tiles().Grid(), (MaterialGrid{}));
  // A handle gone stale (its buffer dropped elsewhere) gets a new buffer.
  gpu->DestroyBuffer(grown);
  EXPECT_NE(pass.EnsureTiles(*gpu, grown, 128, 64), 0u);
}

// The pass's bound targets: a texture per name, with the index the table gives it.
class BoundTargets {
 public:
  explicit BoundTargets(krhi::IDevice& device) : device_(device) {}
  void Bind(std::string name, std::uint32_t width = 16, std::uint32_t height = 8) {
    krhi::TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = krhi::Format::RGBA16_FLOAT;
    desc.is_uav = true;
    desc.debug_name = name;
    textures_.push_back(device_.CreateTexture(desc));
    names_.push_back(std::move(name));
  }
  graph::PassResources Resources() const {
    graph::PassResources r;
    for (std::size_t i = 0; i < textures_.size(); ++i) r.textures.push_back({names_[i], textures_[i].get()});
    return r;
  }
  // Read views count from 100, write views from 200, in binding order.
  TextureIndex Index() const {
    return [this](krhi::ITexture* texture, bool write) -> std::uint32_t {
      for (std::size_t i = 0; i < textures_.size(); ++i) {
        if (textures_[i].get() == texture) return (write ? 200u : 100u) + static_cast<std::uint32_t>(i);
      }
      return 0;
    };
  }

 private:
  krhi::IDevice& device_;
  std::vector<krhi::TextureHandle> textures_;
  std::deque<std::string> names_;
};

TEST_F(SceneResolveTest, InputsTakeBoundTargetsAndOnlyWholeOutputGroups) {
  {
    SCOPED_TRACE("nothing bound");
    const VisibilityInputs in = GatherVisibilityInputs(graph::PassResources{}, BoundTargets(*device).Index(), 11);
    VisibilityInputs expected;
    expected.material_tiles = 11;
    EXPECT_EQ(std::memcmp(&in, &expected, sizeof in), 0);
  }
  BoundTargets all(*device);
  all.Bind("Visibility", 1920, 1080);                                         // 0
  all.Bind("HDR", 1920, 1080);                                                // 1
  all.Bind("AmbientOcclusion", 960, 540);                                     // 2
  all.Bind("ContactShadows");                                                 // 3
  all.Bind("IndirectDiffuse");                                                // 4
  all.Bind("Reflections");                                                    // 5
  all.Bind("SubsurfaceDiffuse");                                              // 6
  all.Bind("SubsurfaceParams");                                               // 7
  all.Bind("RayGuideDiffuseAlbedo");                                          // 8
  all.Bind("RayGuideSpecularAlbedo");                                         // 9
  all.Bind("RayGuideNormalRoughness");                                        // 10
  all.Bind("RayIndirectDiffuse");                                             // 11
  all.Bind("SurfaceMotion");                                                  // 12
  all.Bind("ReactiveMask");                                                   // 13
  const VisibilityInputs in = GatherVisibilityInputs(all.Resources(), all.Index(), 11);
  EXPECT_EQ(in.vis_buffer, 100u);
  EXPECT_EQ(in.hdr_out, 201u);
  EXPECT_EQ(in.width, 1920u);
  EXPECT_EQ(in.height, 1080u);
  EXPECT_EQ(in.ambient_occlusion, 102u);
  EXPECT_EQ(in.ao_width, 960u);
  EXPECT_EQ(in.ao_height, 540u);
  EXPECT_EQ(in.contact_shadows, 103u);
  EXPECT_EQ(in.indirect_diffuse, 104u);
  EXPECT_EQ(in.reflections, 105u);
  EXPECT_EQ(in.subsurface_diffuse, 206u);
  EXPECT_EQ(in.subsurface_params, 207u);
  EXPECT_EQ(in.guide_diffuse_albedo, 208u);
  EXPECT_EQ(in.guide_specular_albedo, 209u);
  EXPECT_EQ(in.guide_normal_roughness, 210u);
  EXPECT_EQ(in.ray_indirect_diffuse, 211u);
  EXPECT_EQ(in.surface_motion, 212u);
  EXPECT_EQ(in.reactive_mask, 213u);
  EXPECT_EQ(in.material_tiles, 11u);

  // One member of a group alone leaves the whole group unbound; single outputs stand alone.
  BoundTargets partial(*device);
  partial.Bind("SubsurfaceDiffuse");
  partial.Bind("RayGuideDiffuseAlbedo");
  partial.Bind("RayGuideNormalRoughness");
  partial.Bind("ReactiveMask");
  partial.Bind("RayIndirectDiffuse");
  const VisibilityInputs part = GatherVisibilityInputs(partial.Resources(), partial.Index(), 0);
  EXPECT_EQ(part.subsurface_diffuse | part.subsurface_params, 0u);
  EXPECT_EQ(part.guide_diffuse_albedo | part.guide_specular_albedo | part.guide_normal_roughness, 0u);
  EXPECT_EQ(part.surface_motion | part.reactive_mask, 0u);
  EXPECT_EQ(part.ray_indirect_diffuse, 204u);
  EXPECT_EQ(part.vis_buffer | part.hdr_out | part.width | part.height | part.ao_width, 0u);
}

}  // namespace
}  // namespace kemlin::render
