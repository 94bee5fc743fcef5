#include "engine/render/internal/scene_material_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/internal/scene_recording_test_support.h"
#include "engine/render/shaders/material_kernels.h"
#include "engine/render/shaders/shader_list.h"

namespace kemlin::render {
namespace {

using Lines = std::vector<std::string>;
using kemlin::shader_common::uvec2;

class MaterialPassTest : public test::SceneRecording {
 protected:
  MaterialPassTest() {
    MaterialResources(resources, 1920, 1080);
    frame.width = 1920;
    frame.height = 1080;
    frame.frame_constants = 4;
    frame.classify_index = 5;
    frame.rate_index = 6;
    frame.visibility = 7;
    frame.tiles_write = 8;
    frame.hdr_write = 9;
    EnsureTiles();
  }
  // "material tiles" for the frame's size, made when the pass asks for it.
  void EnsureTiles() {
    if (pass.Ensure(static_cast<bool>(resources.tiles), frame.width, frame.height)) {
      const MaterialGrid grid = MaterialGridFor(frame.width, frame.height);
      resources.tiles = Buffer("material tiles", MaterialTilesBytes(grid.Tiles()), 4, true);
    }
  }
  void NextFrame() {
    list->Close();
    list->Open();
    marks.clear();
    ++frame.frame_index;
  }
  blocks::MaterialTileClassify Written(std::string_view name) {
    blocks::MaterialTileClassify c{};
    const std::vector<std::byte> bytes = WrittenBytes(name);
    EXPECT_EQ(bytes.size(), sizeof c);
    std::memcpy(&c, bytes.data(), std::min(bytes.size(), sizeof c));
    return c;
  }
  // The rate pass's lines for `x` groups across.
  static Lines RateLines(std::uint32_t x) {
    return {"barrier 'HDR' 0x0->0x80 (mip 0 slice 0)",
            "barrier 'material rate' 0x0->0x1000",
            "writeBuffer 'material rate' 0 48",
            "barrier 'material tiles' 0x0->0x80",
            "setComputeState material_rate",
            "push 4 0 6 0",
            "dispatch " + std::to_string(x) + " 135 1",
            "barrier 'material tiles' 0x80->0x60"};
  }

  MaterialTilePass pass;
  MaterialPassResources resources;
  MaterialPassFrame frame;
};

TEST_F(MaterialPassTest, WorkListsWriteTheHeaderThenCountOffsetsAndScatter) {
  pass.BuildWorkLists(*list, resources, frame, Marks());
  EXPECT_EQ(Recorded(), (Lines{"barrier 'material tiles' 0x0->0x1000",
                            "writeBuffer 'material tiles' 0 288",
                            "barrier 'material classify' 0x0->0x1000",
                            "writeBuffer 'material classify' 0 48",
                            "barrier 'material tiles' 0x1000->0x80",
                            "setComputeState material_count",
                            "push 4 0 5 0",
                            "dispatch 240 135 1",
                            "uavBarrier 'material tiles'",
                            "setComputeState material_offsets",
                            "push 4 0 5 0",
                            "dispatch 1 1 1",
                            "uavBarrier 'material tiles'",
                            "setComputeState material_scatter",
                            "push 4 0 5 0",
                            "dispatch 240 135 1",
                            "barrier 'material tiles' 0x80->0x70"}));
  EXPECT_EQ(marks, (Lines{"material work lists -1"}));
  EXPECT_EQ(resources.tiles->Desc().byte_size, 288u + 260u * 32400u);
  EXPECT_EQ(pass.EntryCapacity(), 64u * 32400u);

  const auto header = MaterialTilesHeader(32400, 240);
  const std::vector<std::byte> written = WrittenBytes("material tiles");
  ASSERT_EQ(written.size(), sizeof header);
  EXPECT_EQ(std::memcmp(written.data(), header.data(), sizeof header), 0);
  const blocks::MaterialTileClassify c = Written("material classify");
  EXPECT_EQ(c.vis_buffer, uvec2(7, 0));
  EXPECT_EQ(c.tiles, uvec2(8, 0));
  EXPECT_EQ(c.hdr, uvec2(9, 0));
  EXPECT_EQ(c.flags, 1u);  // the setting on, the grid not measured yet
  EXPECT_EQ(c.coarse_kinds, 0u);
  EXPECT_FLOAT_EQ(c.smooth_contrast, 0.016f);
  EXPECT_EQ(c.rate_parity, 0xFFFFFFFFu);
  EXPECT_EQ(c.pad0 | c.pad1, 0u);
}

TEST_F(MaterialPassTest, WithoutAPipelineOnlyTheHeaderAndTheFinalStateAreRecorded) {
  resources.offsets = nullptr;
  pass.BuildWorkLists(*list, resources, frame, Marks());
  EXPECT_EQ(Recorded(), (Lines{"barrier 'material tiles' 0x0->0x1000",
                            "writeBuffer 'material tiles' 0 288",
                            "barrier 'material classify' 0x0->0x1000",
                            "writeBuffer 'material classify' 0 48",
                            "barrier 'material tiles' 0x1000->0x70"}));
}

TEST_F(MaterialPassTest, RateVisitsEveryTileOnceThenAlternatingHalves) {
  pass.MarkVrs(8);  // no such kind
  EXPECT_EQ(pass.CoarseKinds(), 0u);
  pass.MarkVrs(2);
  pass.MarkVrs(5);
  EXPECT_EQ(pass.CoarseKinds(), (1u << 2) | (1u << 5));
  frame.frame_index = 10;
  pass.BuildWorkLists(*list, resources, frame, Marks());
  NextFrame();

  pass.ApplyRate(*list, resources, frame, Marks());  // frame 11: first measure
  EXPECT_EQ(Recorded(), RateLines(240));
  EXPECT_EQ(marks, (Lines{"material rate -1"}));
  blocks::MaterialTileClassify c = Written("material rate");
  EXPECT_EQ(c.rate_parity, 0xFFFFFFFFu);
  EXPECT_EQ(c.flags, 1u);
  EXPECT_EQ(c.coarse_kinds, (1u << 2) | (1u << 5));
  EXPECT_EQ(pass.Grid(), (MaterialGrid{240, 135}));

  for (const std::uint32_t parity : {0u, 1u}) {  // frames 12 and 13
    NextFrame();
    pass.BuildWorkLists(*list, resources, frame, Marks());
    EXPECT_EQ(Written("material classify").flags, 3u);  // the grid is stable now
    list->Close();
    list->Open();
    pass.ApplyRate(*list, resources, frame, Marks());
    EXPECT_EQ(Recorded(), RateLines(120));
    c = Written("material rate");
    EXPECT_EQ(c.rate_parity, parity);
    EXPECT_EQ(c.flags, 3u);
  }

  // A smaller window keeps the buffer and measures its new grid in full once.
  NextFrame();
  frame.width = 1280;
  frame.height = 720;
  const krhi::BufferHandle kept = resources.tiles;
  EnsureTiles();
  EXPECT_EQ(resources.tiles, kept);
  pass.BuildWorkLists(*list, resources, frame, Marks());
  EXPECT_EQ(Written("material classify").flags, 1u);
  pass.ApplyRate(*list, resources, frame, Marks());
  EXPECT_EQ(Written("material rate").rate_parity, 0xFFFFFFFFu);
  EXPECT_EQ(pass.Grid(), (MaterialGrid{160, 90}));
  // A larger one needs a new buffer, whose masks start empty.
  frame.width = 2560;
  frame.height = 1440;
  EnsureTiles();
  EXPECT_NE(resources.tiles, kept);
  EXPECT_EQ(pass.Grid(), (MaterialGrid{}));
  EXPECT_EQ(pass.EntryCapacity(), 64u * 320u * 180u);
}

TEST_F(MaterialPassTest, RateRecordsNothingWithoutTheSettingCoarseKindsOrPipeline) {
  pass.MarkVrs(1);
  pass.ApplyRate(*list, resources, frame, Marks());
  ASSERT_EQ(pass.Grid(), (MaterialGrid{240, 135}));

  struct Case {
    const char* name;
    bool vrs;
    bool pipeline;
    bool coarse;
  };
  for (const Case k : {Case{"setting off", false, true, true}, Case{"no pipeline", true, false, true},
                       Case{"no coarse kinds", true, true, false}}) {
    SCOPED_TRACE(k.name);
    MaterialTilePass other = pass;
    if (!k.coarse) other = MaterialTilePass{};
    MaterialPassResources r = resources;
    if (!k.pipeline) r.rate = nullptr;
    MaterialPassFrame f = frame;
    f.vrs = k.vrs;
    NextFrame();
    other.ApplyRate(*list, r, f, Marks());
    EXPECT_TRUE(Recorded().empty());
    EXPECT_TRUE(marks.empty());
    EXPECT_EQ(other.Grid(), (MaterialGrid{}));  // the next pass measures every tile
  }
  // With the setting off the work lists are still built, without coarse shading.
  NextFrame();
  frame.vrs = false;
  pass.BuildWorkLists(*list, resources, frame, Marks());
  EXPECT_EQ(Written("material classify").flags, 2u);
  EXPECT_EQ(Recorded().size(), 17u);
}

TEST_F(MaterialPassTest, RateOnALostDeviceLeavesTheSceneColourAlone) {
  pass.MarkVrs(0);
  frame.device_lost = true;
  pass.ApplyRate(*list, resources, frame, Marks());
  const Lines lines = Recorded();
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.find("'HDR'"), std::string::npos) << line;
  EXPECT_EQ(lines[lines.size() - 2], "dispatch 240 135 1");
}

// What the CPU writes and dispatches drives the kernels: the recorded header, constants and
// group counts of a 20 x 9 frame list every drawn pixel once, and each kind's indirect
// triple (12 bytes at kind x 12) covers its entries in groups of 64.
TEST_F(MaterialPassTest, TheRecordedHeaderConstantsAndGroupsDriveTheKernels) {
  frame.width = 20;
  frame.height = 9;
  frame.frame_index = 3;
  resources.tiles = nullptr;
  EnsureTiles();
  pass.MarkVrs(1);
  pass.BuildWorkLists(*list, resources, frame, Marks());

  shader::KernelMemory mem;
  std::vector<std::byte> header = WrittenBytes("material tiles");
  std::vector<shader::uint>& tiles = mem.buffers[frame.tiles_write];
  tiles.assign(resources.tiles->Desc().byte_size / 4, 0u);
  std::memcpy(tiles.data(), header.data(), header.size());
  shader::KernelImage<shader::uint>& ids = mem.uint_images[frame.visibility];
  ids = {24, 16, std::vector<shader::uint>(24 * 16, 0u)};
  std::uint32_t drawn[8] = {};
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 24; ++x) {
      const std::uint32_t kind = (x * 3 + y) % 4;
      if ((x + y) % 7 != 0) ids.texels[y * 24 + x] = shader::ScenePackVisibility(kind, x + y * 24, 0);
      if ((x + y) % 7 != 0 && x < 20 && y < 9) ++drawn[kind];
    }
  }
  const blocks::MaterialTileClassify c = Written("material classify");
  const shader::vec2 viewport(20.0f, 9.0f);
  // The recorded groups: 3 x 2 tiles for count and scatter.
  const Lines lines = Recorded();
  ASSERT_EQ(lines[7], "dispatch 3 2 1");
  ASSERT_EQ(lines[15], "dispatch 3 2 1");
  for (std::uint32_t gy = 0; gy < 2; ++gy) {
    for (std::uint32_t gx = 0; gx < 3; ++gx) {
      for (std::uint32_t t = 0; t < 64; ++t) shader::MaterialCountBegin(mem, t);
      for (std::uint32_t t = 0; t < 64; ++t) {
        shader::MaterialCountPixel(mem, c, viewport, frame.frame_index, {gx, gy}, {t % 8, t / 8});
      }
      for (std::uint32_t t = 0; t < 64; ++t) shader::MaterialCountEnd(mem, c, t);
    }
  }
  shader::MaterialOffsets(mem, c);
  for (std::uint32_t gy = 0; gy < 2; ++gy) {
    for (std::uint32_t gx = 0; gx < 3; ++gx) {
      std::vector<shader::MaterialScatterPixel> held;
      for (std::uint32_t t = 0; t < 64; ++t) shader::MaterialScatterBegin(mem, t);
      for (std::uint32_t t = 0; t < 64; ++t) {
        held.push_back(shader::MaterialScatterRank(mem, c, viewport, frame.frame_index, {gx, gy}, {t % 8, t / 8}));
      }
      for (std::uint32_t t = 0; t < 64; ++t) shader::MaterialScatterReserve(mem, c, t);
      for (std::uint32_t t = 0; t < 64; ++t) shader::MaterialScatterWrite(mem, c, held[t]);
    }
  }
  EXPECT_EQ(mem.faults, 0u);
  std::uint32_t total = 0;
  for (std::uint32_t kind = 0; kind < 8; ++kind) {
    SCOPED_TRACE(kind);
    // No tile is smooth yet, so every drawn pixel has its own entry.
    EXPECT_EQ(tiles[shader::kMaterialCountWord + kind], drawn[kind]);
    EXPECT_EQ(tiles[kind * 3], (drawn[kind] + 63) / 64);
    EXPECT_EQ(tiles[kind * 3 + 1], 1u);
    EXPECT_EQ(tiles[kind * 3 + 2], 1u);
    total += drawn[kind];
  }
  EXPECT_EQ(tiles[shader::kMaterialCensusWord + 8], 20u * 9u - total);
  EXPECT_NE(tiles[shader::kMaterialEntriesWord + total - 1], 0u);
  EXPECT_EQ(tiles[shader::kMaterialEntriesWord + total], 0u);
}

}  // namespace
}  // namespace kemlin::render
