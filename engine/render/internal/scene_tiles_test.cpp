#include "engine/render/internal/scene_tiles.h"

#include <gtest/gtest.h>

#include "engine/render/internal/scene_math.h"

namespace kemlin::render {
namespace {

TEST(MaterialTiles, SizesAndHeader) {
  EXPECT_EQ(MaterialGridFor(1920, 1080), (MaterialGrid{240, 135}));
  EXPECT_EQ(MaterialGridFor(1, 9), (MaterialGrid{1, 2}));
  EXPECT_EQ(MaterialTilesBytes(32400), 288u + 260u * 32400u);
  const auto header = MaterialTilesHeader(32400, 240);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 1u);
  EXPECT_EQ(header[23], 1u);
  EXPECT_EQ(header[24], 64u * 32400u);
  EXPECT_EQ(header[25], 240u);
  for (std::size_t i = 26; i < header.size(); ++i) EXPECT_EQ(header[i], 0u) << i;

  const TileEntry pixel{239, 134, 13, 1, 0, false};
  EXPECT_EQ(UnpackTileEntry(PackTileEntry(pixel)), pixel);
  const TileEntry coarse{5, 6, 15, 0, 0, true};
  EXPECT_EQ(PackTileEntry(coarse) >> 28, 4u);  // bit 30 alone above the quad
  EXPECT_EQ(UnpackTileEntry(PackTileEntry(coarse)), coarse);
}

TEST(MaterialTiles, SmoothQuadsOfOneSurfaceShadeOnce) {
  std::array<std::uint32_t, 64> ids{};
  std::array<bool, 64> inside{};
  inside.fill(true);
  // Kind 1 everywhere, one triangle per pixel row pair: quads share task and kind.
  for (std::uint32_t i = 0; i < 64; ++i) ids[i] = scene_math::PackVisibility(1, 3, i % 5);
  ids[63] = 0;                                         // one sky pixel
  ids[0] = scene_math::PackVisibility(2, 9, 0);        // quad 0 mixes two surfaces
  ClassifyInputs in;
  in.tile_x = 1;
  in.flags = 3;
  in.coarse_kinds = 1u << 1;
  in.smooth_kinds = 1u << 1;
  TileClassification c = ClassifyTile(ids, inside, in);
  EXPECT_EQ(c.census[1], 62u);
  EXPECT_EQ(c.census[2], 1u);
  EXPECT_EQ(c.census[8], 1u);
  // Quad 0: three pixel entries of kind 1 and one of kind 2; quad 15 holds the sky pixel
  // (top-left drawn, ids differ): three pixel entries; the other 14 quads one coarse entry.
  EXPECT_EQ(c.entries[2].size(), 1u);
  EXPECT_EQ(c.entries[1].size(), 3u + 3u + 14u);
  // Row 0 in order: quad 0's right pixel, then quad 1 coarse.
  const TileEntry second = UnpackTileEntry(c.entries[1][1]);
  EXPECT_TRUE(second.coarse);
  EXPECT_EQ(second.quad, 1u);
  EXPECT_EQ(second.tile_x, 1u);

  // The dither frame, an unstable grid or a kind not smooth: every pixel its own entry.
  ClassifyInputs dither = in;
  dither.frame_index = 11;  // 1 x 5 + 11 = 16
  ClassifyInputs unstable = in;
  unstable.flags = 1;
  ClassifyInputs rough = in;
  rough.smooth_kinds = 0;
  for (const ClassifyInputs& other : {dither, unstable, rough}) {
    c = ClassifyTile(ids, inside, other);
    EXPECT_EQ(c.entries[1].size(), 62u);
  }
  // Pixels outside the view are neither counted nor listed.
  inside.fill(false);
  c = ClassifyTile(ids, inside, in);
  EXPECT_EQ(c.census[1] + c.census[8], 0u);
  EXPECT_TRUE(c.entries[1].empty());
}

}  // namespace
}  // namespace kemlin::render
