#include "engine/render/internal/scene_clear.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

TEST(SceneClear, PassEntityDeclaresItsTargetsAndOrder) {
  kecs::world world;
  graph::RegisterComponents(world);
  std::vector<std::string> marks;
  CreateSceneClearPass(world, [&](std::string_view mark) { marks.emplace_back(mark); });
  const kecs::entity pass = world.lookup("::SceneClear");
  ASSERT_TRUE(pass.is_valid());
  ASSERT_NE(pass.get<graph::RenderPass>(), nullptr);
  EXPECT_EQ(pass.get<graph::RenderPass>()->stage, 1);
  EXPECT_EQ(pass.get<graph::RenderPass>()->order, -1000);
  EXPECT_TRUE(pass.has<graph::ParallelRecord>());
  EXPECT_EQ(pass.get<graph::Reads>(), nullptr);
  const auto writes = graph::ResourceLists::Entries(pass.get<graph::Writes>()->list);
  std::vector<std::string> names;
  for (const graph::ResourceAccess& w : writes) {
    names.emplace_back(w.name);
    EXPECT_EQ(w.state, 0u);
    EXPECT_EQ(w.optional, 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"HDR", "SceneDepth", "Visibility"}));
  // The stored callback is the clear: with no command list it only marks.
  const graph::PassCallback* callback =
      graph::GetPassCallback(pass.get<graph::PassExecute>()->handle);
  ASSERT_NE(callback, nullptr);
  (*callback)(graph::PassContext{});
  EXPECT_EQ(marks, std::vector<std::string>{"scene clear"});
}

TEST(SceneClear, ClearsVisibilityColourAndDepthToZero) {
  auto device = krhi::CreateRecordingDevice();
  const auto texture = [&](const char* name, krhi::Format format, bool depth) {
    krhi::TextureDesc desc;
    desc.width = 4;
    desc.height = 2;
    desc.format = format;
    desc.is_render_target = true;
    desc.is_uav = !depth;
    desc.debug_name = name;
    return device->CreateTexture(desc);
  };
  const krhi::TextureHandle hdr = texture("hdr", krhi::Format::RGBA16_FLOAT, false);
  const krhi::TextureHandle depth = texture("depth", krhi::Format::D32, true);
  const krhi::TextureHandle visibility = texture("vis", krhi::Format::R32_UINT, false);
  const krhi::TextureHandle other = texture("other", krhi::Format::R32_UINT, false);
  graph::PassResources resources;
  // Bound in another order than cleared, with a near-miss name that must not match.
  resources.textures = {{"SceneDepth", depth.get()},
                        {"Visibility2", other.get()},
                        {"HDR", hdr.get()},
                        {"Visibility", visibility.get()}};
  krhi::CommandListHandle list = device->CreateCommandList({});
  list->Open();
  std::vector<std::string> marks;
  RecordSceneClear(graph::PassContext{list.get(), &resources},
                   [&](std::string_view m) { marks.emplace_back(m); });
  std::vector<std::string> clears;
  for (const krhi::Command& c : device->Commands(*list)) {
    if (c.op == krhi::Op::ClearTextureUInt || c.op == krhi::Op::ClearTextureFloat ||
        c.op == krhi::Op::ClearDepthStencil) {
      clears.push_back(krhi::CommandText(c));
    }
  }
  EXPECT_EQ(clears, (std::vector<std::string>{
                        "clearTextureUInt texture#3 'vis' 0 (mips 0+1 slices 0+1)",
                        "clearTextureFloat texture#1 'hdr' 0 0 0 0 (mips 0+1 slices 0+1)",
                        "clearDepthStencil texture#2 'depth' 0 0 (mips 0+1 slices 0+1)"}));
  EXPECT_EQ(marks, std::vector<std::string>{"scene clear"});

  EXPECT_EQ(device->ErrorCount(), 0u);
}

}  // namespace
}  // namespace kemlin::render
