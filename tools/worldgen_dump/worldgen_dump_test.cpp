#include "tools/worldgen_dump/worldgen_dump.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/terrain/materials/api/layer_textures.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::tools {
namespace {

using testkit::TempFolder;

struct Png {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  std::vector<std::uint16_t> pixels;
  std::vector<std::uint8_t> bytes;  // 8-bit images: the samples as stored
};

Png ReadPng(const std::string& path) {
  Png out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &out.width, &out.height, &out.depth, &out.colour, &out.interlace, nullptr, nullptr);
    std::vector<std::uint8_t> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < out.height; ++y) {
      png_read_row(png, row.data(), nullptr);
      if (out.depth == 8) out.bytes.insert(out.bytes.end(), row.begin(), row.end());
      for (png_uint_32 x = 0; x < out.width && out.depth == 16; ++x) {
        out.pixels.push_back(static_cast<std::uint16_t>(row[2 * x] << 8 | row[2 * x + 1]));
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return out;
}

TEST(WorldgenDump, ArgumentsTable) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{"--seed=5", "--out=/tmp/x"}, true},
      {{"--seed=5", "--out=/tmp/x", "--centre=-100.5,64", "--radius=0"}, true},
      {{"--out=/tmp/x"}, false},
      {{"--seed=5"}, false},
      {{"--seed=-5", "--out=/tmp/x"}, false},
      {{"--seed=5", "--out=/tmp/x", "--centre=1"}, false},
      {{"--seed=5", "--out=/tmp/x", "--centre=nan,0"}, false},
      {{"--seed=5", "--out=/tmp/x", "--centre=1e300,0"}, false},
      {{"--seed=5", "--out=/tmp/x", "--radius=33"}, false},
      {{"--seed=5", "--out=/tmp/x", "--bogus"}, false},
      {{"--ground-layers", "--out=/tmp/x"}, true},
      {{"--ground-layers"}, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto options = ParseWorldgenDumpArgs(c.args, error);
    EXPECT_EQ(options.has_value(), c.ok) << c.args.back();
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
  std::string error;
  const auto options = ParseWorldgenDumpArgs(std::vector<std::string>{"--seed=5", "--out=o", "--centre=-100.5,64"}, error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->centre_x, -100.5);
  EXPECT_EQ(options->centre_z, 64.0);
}

TEST(WorldgenDump, HeightsPixelsAreTheGroundGrid) {
  TempFolder folder;
  WorldgenDumpOptions options;
  options.seed = 42;
  options.out = folder.File("dump");
  options.radius = 1;
  options.centre_x = -10;
  std::string error;
  ASSERT_TRUE(WriteWorldgenDump(options, error)) << error;

  const Png heights = ReadPng(options.out + "/heights.png");
  EXPECT_EQ(heights.width, 513u);
  EXPECT_EQ(heights.height, 513u);
  EXPECT_EQ(heights.depth, 16);
  EXPECT_EQ(heights.colour, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(heights.interlace, PNG_INTERLACE_NONE);
  const auto def = worldgen::BuiltinWorldgenDefinition();
  const auto generator = worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  const ecs::WorldSeed world{42, static_cast<std::uint32_t>(generator->GeneratorVersion())};
  const auto grid = generator->SampleGroundGrid(world);
  ASSERT_EQ(heights.pixels.size(), grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    ASSERT_EQ(heights.pixels[i] - 32768, grid[i].ground_cm) << i;
  }

  // Chunks (−2 … 0, −1 … 1): the centre pixel row 64, column 128 is chunk (0, 0)'s sample (0, 0).
  const Png chunks = ReadPng(options.out + "/chunks.png");
  ASSERT_EQ(chunks.width, 193u);
  ASSERT_EQ(chunks.pixels.size(), 193u * 193u);
  worldgen::TerrainChunkData chunk;
  ASSERT_TRUE(worldgen::CookTerrainChunk(*generator, world, worldgen::ChunkKey(0, 0), chunk));
  EXPECT_EQ(chunks.pixels[128 + 193 * 64] - 32768, chunk.heights[0]);
  EXPECT_EQ(chunks.pixels[192 + 193 * 128] - 32768, chunk.heights[64 + 65 * 64]);

  std::ifstream summary(options.out + "/summary.txt");
  std::stringstream text;
  text << summary.rdbuf();
  EXPECT_NE(text.str().find("seed 42\n"), std::string::npos);
  std::ostringstream line;
  line << "chunk 0,0 " << std::hex << chunk.hash << "\n";
  EXPECT_NE(text.str().find(line.str()), std::string::npos) << text.str();
  for (const char* name : {"water_level.png", "water_kind.png", "basins.png"}) {
    EXPECT_EQ(ReadPng(options.out + "/" + name).width, 513u) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(options.out + "/heights.png.tmp"));
}

TEST(WorldgenDump, GroundLayersAreTheTexturesTopMips) {
  TempFolder folder;
  const std::string out = folder.File("layers");
  std::string error;
  ASSERT_TRUE(WriteGroundLayers(out, error)) << error;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) files += entry.is_regular_file();
  EXPECT_EQ(files, 12u);

  using namespace terrain::materials;
  CompiledLook look;
  CompileLook(look, BuiltInMaterialLook());
  LayerTextures textures;
  SynthesizeLayers(textures, look.layers.data(), look.layers.size(), look.cavity_strength, look.cavity_min);
  for (std::size_t i = 0; i < 6; ++i) {
    for (const auto& [suffix, image] : {std::pair<const char*, const std::vector<std::uint8_t>*>{"_albedo.png", &textures.albedo},
                                        {"_normal.png", &textures.normal}}) {
      const std::string name = "ground_" + std::to_string(i) + "_" + look.names[i] + suffix;
      const Png png = ReadPng(out + "/" + name);
      EXPECT_EQ(png.width, 256u) << name;
      EXPECT_EQ(png.height, 256u) << name;
      EXPECT_EQ(png.depth, 8) << name;
      EXPECT_EQ(png.colour, PNG_COLOR_TYPE_RGBA) << name;
      EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE) << name;
      const auto mip0 = image->begin() + static_cast<std::ptrdiff_t>(i * kSliceBytes);
      EXPECT_TRUE(png.bytes == std::vector<std::uint8_t>(mip0, mip0 + 256 * 256 * 4)) << name;
    }
  }
}

TEST(WorldgenDump, CentimetrePixelsClamp) {
  EXPECT_EQ(CentimetrePixel(0), 32768);
  EXPECT_EQ(CentimetrePixel(-1600), 31168);
  EXPECT_EQ(CentimetrePixel(-40000), 0);
  EXPECT_EQ(CentimetrePixel(40000), 65535);
}

}  // namespace
}  // namespace kemlin::tools
