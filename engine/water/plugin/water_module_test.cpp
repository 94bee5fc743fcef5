// The water module in a game world over the graph driver's render world: the field's
// extract, the upload pass's declarations and what it records on the trace path.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/api/services.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/render/tests/graph_driver.h"
#include "engine/water/api/water_module.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::water {
namespace {

using Lines = std::vector<std::string>;

std::shared_ptr<WaterGrid> Grid(std::uint32_t nx, std::uint32_t nz, float level) {
  auto g = std::make_shared<WaterGrid>();
  g->size_x = nx;
  g->size_z = nz;
  g->surface.assign(std::size_t{nx} * nz, level);
  g->depth.assign(std::size_t{nx} * nz, 1.0f);
  g->flow.assign(std::size_t{nx} * nz, WaterFlow{});
  g->liquid_index.assign(std::size_t{nx} * nz, 0);
  return g;
}

class WaterModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game.component<render::RenderWorldRef>(kecs::root);
    game.set(render::RenderWorldRef{&driver.world});
    game.import<WaterModule>();
    driver.world.observer<const render::pass::Declaration>().event(kecs::OnSet).each(
        [this](kecs::entity e, const render::pass::Declaration&) { ++sets[std::string(e.name())]; });
    render::pass::Declaration reader;
    reader.side_effect = 1;
    reader.Read(kWaterFieldTexture, render::pass::Usage::kRead, false);
    driver.Declare("Reader", reader, [](render::pass::Recorder& r) { r.Dispatch(1, {}, 1, 1, 1); });
  }

  Lines Frame() {
    // WaterFieldSize is a frame system: run it as the frame pipeline would.
    game.run(game.lookup("::kemlin::water::WaterModule::WaterFieldSize"), 0.0f);
    for (const render::Extract& entry : game.get<render::Extracts>()->entries) entry.function(game, driver.world);
    Lines out;
    for (const std::string& line : driver.Run().trace) {
      if (line.rfind(kUploadPass, 0) == 0) out.push_back(line);
    }
    return out;
  }

  render::pass::TextureCreate Declared() {
    const auto textures = render::pass::TextureLists::Entries(
        driver.world.lookup(kUploadPass).get<render::pass::Declaration>()->textures);
    EXPECT_EQ(textures.size(), 1u);
    return textures.empty() ? render::pass::TextureCreate{} : textures[0];
  }

  render::testing::GraphDriver driver;
  kecs::world game;
  std::map<std::string, int> sets;
};

TEST_F(WaterModuleTest, StartsWithANullFieldAndAOneTexelPersistentTexture) {
  ASSERT_NE(game.get<WaterField>(), nullptr);
  EXPECT_EQ(game.get<WaterField>()->grid, nullptr);
  ASSERT_NE(driver.world.get<WaterField>(), nullptr);  // copied once at import
  const render::pass::Declaration* d = driver.world.lookup(kUploadPass).get<render::pass::Declaration>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->order, -100);
  EXPECT_EQ(d->side_effect, 0);
  EXPECT_EQ(d->reads, 0u);
  EXPECT_EQ(d->writes, 0u);
  EXPECT_EQ(d->buffers, 0u);
  const render::pass::TextureCreate t = Declared();
  EXPECT_EQ(t.name, kWaterFieldTexture);
  EXPECT_EQ(t.width, 1u);
  EXPECT_EQ(t.height, 1u);
  EXPECT_EQ(t.format, render::pass::Format::kRgba16Float);
  EXPECT_EQ(t.usage, render::pass::Usage::kCopyWrite);
  EXPECT_EQ(t.persistent, 1);
  // Importing again adds no second extract entry.
  const std::size_t entries = game.get<render::Extracts>()->entries.size();
  game.import<WaterModule>();
  EXPECT_EQ(game.get<render::Extracts>()->entries.size(), entries);
}

TEST_F(WaterModuleTest, UploadsOncePerNewGridAndResizesBeforeWriting) {
  EXPECT_EQ(Frame(), (Lines{"WaterFieldUpload: new WaterField",
                            "WaterFieldUpload: upload 8 bytes (8 per row) to WaterField mip 0"}));
  EXPECT_EQ(Frame(), Lines{});  // nothing changed
  PublishWaterField(game, Grid(3, 2, 5.0f));
  EXPECT_EQ(Frame(), (Lines{"WaterFieldUpload: upload 48 bytes (24 per row) to WaterField mip 0"}));
  EXPECT_EQ(Declared().width, 3u);
  EXPECT_EQ(Declared().height, 2u);
  const int declared = sets[kUploadPass];
  EXPECT_EQ(Frame(), Lines{});
  PublishWaterField(game, Grid(3, 2, 6.0f));  // same size: written, not re-declared
  EXPECT_EQ(Frame(), (Lines{"WaterFieldUpload: upload 48 bytes (24 per row) to WaterField mip 0"}));
  EXPECT_EQ(sets[kUploadPass], declared);
  PublishWaterField(game, nullptr);  // back to one zero texel
  EXPECT_EQ(Frame(), (Lines{"WaterFieldUpload: upload 8 bytes (8 per row) to WaterField mip 0"}));
  EXPECT_EQ(sets[kUploadPass], declared + 1);
}

TEST_F(WaterModuleTest, AResizeSeenBeforeItsDeclarationWritesNothing) {
  Frame();
  // The render world gets a 4 × 4 grid while the texture is still declared 1 × 1.
  ExtractWaterField(game, driver.world);
  driver.world.set(WaterField{Grid(4, 4, 1.0f)});
  Lines lines;
  for (const std::string& line : driver.Run().trace) {
    if (line.rfind(kUploadPass, 0) == 0) lines.push_back(line);
  }
  EXPECT_EQ(lines, Lines{});
  EXPECT_FALSE(driver.world.get<detail::Uploaded>()->grid);
}

TEST_F(WaterModuleTest, TheRenderCopyFollowsTheGameFieldAndGoesWithIt) {
  const auto grid = Grid(2, 2, 1.0f);
  PublishWaterField(game, grid);
  Frame();
  EXPECT_EQ(driver.world.get<WaterField>()->grid, grid);
  PublishWaterField(game, nullptr);
  Frame();
  ASSERT_NE(driver.world.get<WaterField>(), nullptr);
  EXPECT_EQ(driver.world.get<WaterField>()->grid, nullptr);
  game.remove<WaterField>();
  Frame();
  EXPECT_EQ(driver.world.get<WaterField>(), nullptr);
}

TEST(WaterModuleAlone, WithoutARenderWorldEverythingStaysInTheGameWorld) {
  kecs::world game;
  game.import<WaterModule>();
  EXPECT_NE(game.get<WaterField>(), nullptr);
  EXPECT_NE(game.get<detail::Uploaded>(), nullptr);
  EXPECT_TRUE(!game.has<render::Extracts>() || game.get<render::Extracts>()->entries.empty());
  EXPECT_TRUE(game.lookup(kUploadPass).is_valid());
}

}  // namespace
}  // namespace kemlin::water
