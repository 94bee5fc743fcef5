#include "engine/render/internal/scene_layout.h"

#include <gtest/gtest.h>

namespace kemlin::render {
namespace {

TEST(SceneLayout, TasksShareTheTwentyTwoBitLimit) {
  struct Case {
    std::uint32_t static_tasks;
    std::uint32_t dynamic_tasks;
    std::uint32_t extra;
    std::uint32_t want_static;
    std::uint32_t want_dynamic;
    bool gpu_written;
    bool assemblies;
  };
  const Case cases[] = {
      {1048576, 524288, 131072, 1048576, 524288, true, true},  // defaults
      {4000000, 524288, 131072, 4000000, 194303, true, true},
      {4194303, 524288, 131072, 4194303, 0, false, false},
      {5000000, 524288, 131072, 4194303, 0, false, false},
      {1048576, 524288, 0, 1048576, 524288, false, false},  // no extra instances
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.static_task_capacity = c.static_tasks;
    settings.dynamic_task_capacity = c.dynamic_tasks;
    settings.extra_instance_capacity = c.extra;
    const SceneLayout layout = PlanSceneLayout(settings);
    EXPECT_EQ(layout.static_tasks, c.want_static) << c.static_tasks;
    EXPECT_EQ(layout.dynamic_tasks, c.want_dynamic) << c.static_tasks;
    EXPECT_EQ(layout.gpu_written_instances, c.gpu_written) << c.static_tasks;
    EXPECT_EQ(layout.assemblies, c.assemblies) << c.static_tasks;
    for (const SceneBufferSpec& spec : SceneBufferSpecs(layout, false)) {
      if (spec.name == "instances" || spec.name == "instance materials" || spec.name == "meshlet tasks") {
        EXPECT_EQ(spec.writable, c.gpu_written) << spec.name;
      }
    }
  }
  Settings capped;
  capped.max_assemblies = 2000000;
  capped.max_assembly_instances = 2000000;
  const SceneLayout layout = PlanSceneLayout(capped);
  EXPECT_EQ(layout.max_assemblies, kMaxAssemblyRecords);
  EXPECT_EQ(layout.max_assembly_instances, kMaxAssemblyRecords);
  capped.max_assembly_parts = 0;
  EXPECT_FALSE(PlanSceneLayout(capped).assemblies);
}

TEST(SceneLayout, DefaultBuffersTake331AndThreeQuarterMiB) {
  const auto specs = SceneBufferSpecs(PlanSceneLayout(Settings{}), true);
  ASSERT_EQ(specs.size(), 11u);
  EXPECT_EQ(SceneBufferBytes(specs), 347865088u);  // 331.75 MiB
  EXPECT_EQ(specs[4].name, "mesh vertices");
  EXPECT_TRUE(specs[4].build_input);
  EXPECT_FALSE(SceneBufferSpecs(PlanSceneLayout(Settings{}), false)[4].build_input);
  // An empty buffer still holds one element.
  Settings empty;
  empty.meshlet_capacity = 0;
  const auto small = SceneBufferSpecs(PlanSceneLayout(empty), false);
  EXPECT_EQ(SceneBufferBytes({small[0]}), 48u);
}

TEST(DepthPyramid, SizesArePowersOfTwoBelowTheDepth) {
  EXPECT_EQ(DepthPyramidSize(1920, 1080), (PyramidSize{1024, 1024, 11}));
  EXPECT_EQ(DepthPyramidSize(2560, 1440), (PyramidSize{2048, 1024, 12}));
  EXPECT_EQ(DepthPyramidSize(0, 0), (PyramidSize{1, 1, 1}));
  EXPECT_EQ(DepthPyramidSize(100000, 3), (PyramidSize{65536, 2, 16}));

  const auto steps = DepthPyramidSteps(2560, 1440);
  ASSERT_EQ(steps.size(), 12u);
  EXPECT_EQ(steps[0].src_width, 2560u);
  EXPECT_EQ(steps[0].dst_width, 2048u);
  EXPECT_EQ(steps[0].groups_x, 256u);
  EXPECT_EQ(steps[1].src_width, 2048u);
  EXPECT_EQ(steps[1].dst_height, 512u);
  EXPECT_EQ(steps[11].src_height, 1u);
  EXPECT_EQ(steps[11].dst_width, 1u);
  EXPECT_EQ(steps[11].groups_y, 1u);
}

}  // namespace
}  // namespace kemlin::render
