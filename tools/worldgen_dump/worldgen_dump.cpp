#include "tools/worldgen_dump/worldgen_dump.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/text/api/number_text.h"
#include "game/terrain/materials/api/layer_textures.h"
#include "game/terrain/materials/api/look.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::tools {
namespace {

bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

bool ReplaceFile(const std::string& temporary, const std::string& path, std::string& error) {
  std::error_code code;
  std::filesystem::rename(temporary, path, code);
  if (!code) return true;
  std::filesystem::remove(temporary, code);
  error = "cannot write " + path;
  return false;
}

}  // namespace

std::uint16_t CentimetrePixel(std::int64_t cm) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(cm + 32768, 0, 65535)); }

std::optional<WorldgenDumpOptions> ParseWorldgenDumpArgs(std::span<const std::string> args, std::string& error) {
  WorldgenDumpOptions options;
  bool has_seed = false;
  for (const std::string& arg : args) {
    if (StartsWith(arg, "--seed=")) {
      const auto seed = text::ReadWholeNumber<std::uint64_t>(std::string_view(arg).substr(7));
      if (!seed) {
        error = "--seed needs a whole number: " + arg;
        return std::nullopt;
      }
      options.seed = *seed;
      has_seed = true;
    } else if (arg == "--ground-layers") {
      options.ground_layers = true;
    } else if (StartsWith(arg, "--out=")) {
      options.out = arg.substr(6);
    } else if (StartsWith(arg, "--centre=")) {
      const std::string_view value = std::string_view(arg).substr(9);
      const std::size_t comma = value.find(',');
      const auto x = comma == std::string_view::npos ? std::nullopt : text::ReadFiniteDouble(value.substr(0, comma));
      const auto z = comma == std::string_view::npos ? std::nullopt : text::ReadFiniteDouble(value.substr(comma + 1));
      if (!x || !z || std::abs(*x) > 1e9 || std::abs(*z) > 1e9) {
        error = "--centre needs x,z in metres within ±1e9: " + arg;
        return std::nullopt;
      }
      options.centre_x = *x;
      options.centre_z = *z;
    } else if (StartsWith(arg, "--radius=")) {
      const auto radius = text::ReadWholeNumber<std::int32_t>(std::string_view(arg).substr(9));
      if (!radius || *radius < 0 || *radius > 32) {
        error = "--radius needs a whole number from 0 to 32: " + arg;
        return std::nullopt;
      }
      options.radius = *radius;
    } else {
      error = "unknown argument: " + arg;
      return std::nullopt;
    }
  }
  if ((!has_seed && !options.ground_layers) || options.out.empty()) {
    error = "usage: worldgen_dump --seed=N --out=DIR [--centre=x,z] [--radius=R] | --ground-layers --out=DIR";
    return std::nullopt;
  }
  return options;
}

namespace {

// Kept apart so that nothing of the caller lives across the error jump.
bool WriteRows(png_structp png, png_infop info, std::FILE* file, std::int32_t width, std::int32_t height, int depth,
               int colour_type, std::span<const std::uint8_t> bytes) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = bytes.size() / static_cast<std::size_t>(height);
  for (std::int32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(bytes.data() + stride * static_cast<std::size_t>(y)));
  }
  png_write_end(png, nullptr);
  return true;
}

// `bytes`: rows top first, samples as PNG stores them (16-bit big-endian).
bool WritePng(const std::string& path, std::int32_t width, std::int32_t height, int depth, int colour_type,
              std::span<const std::uint8_t> bytes, std::string& error) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + temporary;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  bool ok = png != nullptr && info != nullptr && WriteRows(png, info, file, width, height, depth, colour_type, bytes);
  png_destroy_write_struct(&png, &info);
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    error = "cannot write " + path;
    return false;
  }
  return ReplaceFile(temporary, path, error);
}

}  // namespace

bool WriteGrey16Png(const std::string& path, std::int32_t width, std::int32_t height,
                    std::span<const std::uint16_t> pixels, std::string& error) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height) {
    error = "bad image size for " + path;
    return false;
  }
  std::vector<std::uint8_t> bytes(pixels.size() * 2);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(pixels[i] >> 8);  // PNG samples are big-endian
    bytes[2 * i + 1] = static_cast<std::uint8_t>(pixels[i]);
  }
  return WritePng(path, width, height, 16, PNG_COLOR_TYPE_GRAY, bytes, error);
}

bool WriteRgba8Png(const std::string& path, std::int32_t width, std::int32_t height,
                   std::span<const std::uint8_t> texels, std::string& error) {
  if (width <= 0 || height <= 0 || texels.size() != static_cast<std::size_t>(width) * height * 4) {
    error = "bad image size for " + path;
    return false;
  }
  return WritePng(path, width, height, 8, PNG_COLOR_TYPE_RGBA, texels, error);
}

bool WriteGroundLayers(const std::string& out, std::string& error) {
  using namespace terrain::materials;
  CompiledLook look;
  CompileLook(look, BuiltInMaterialLook());
  if (!look.error.empty()) {
    error = look.error;
    return false;
  }
  LayerTextures textures;
  SynthesizeLayers(textures, look.layers.data(), look.layers.size(), look.cavity_strength, look.cavity_min);
  std::error_code code;
  std::filesystem::create_directories(out, code);
  if (code) {
    error = "cannot create " + out + ": " + code.message();
    return false;
  }
  constexpr std::size_t kMip0 = static_cast<std::size_t>(kLayerSize) * kLayerSize * 4;
  for (std::size_t i = 0; i < look.names.size(); ++i) {
    const std::string stem = "ground_" + std::to_string(i) + "_" + look.names[i];
    for (const auto& [suffix, image] : {std::pair<const char*, const std::vector<std::uint8_t>*>{"_albedo.png", &textures.albedo},
                                        {"_normal.png", &textures.normal}}) {
      const std::span<const std::uint8_t> mip0(image->data() + i * kSliceBytes, kMip0);
      const std::string path = (std::filesystem::path(out) / (stem + suffix)).string();
      if (!WriteRgba8Png(path, kLayerSize, kLayerSize, mip0, error)) return false;
    }
  }
  return true;
}

bool WriteWorldgenDump(const WorldgenDumpOptions& options, std::string& error) {
  using namespace worldgen;
  const auto def = BuiltinWorldgenDefinition();
  const auto generator = MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  if (!generator) {
    error = "the built-in worldgen definition does not load";
    return false;
  }
  std::error_code code;
  std::filesystem::create_directories(options.out, code);
  if (code) {
    error = "cannot create " + options.out + ": " + code.message();
    return false;
  }
  const ecs::WorldSeed world{options.seed, static_cast<std::uint32_t>(generator->GeneratorVersion())};
  const std::vector<GroundSample> grid = generator->SampleGroundGrid(world);
  const auto map = SharedErosionMap(generator->Identity(), world.seed, ErosionBuildContext{&*generator, world},
                                    ComputeErosionMap);
  const auto dir = std::filesystem::path(options.out);
  std::vector<std::uint16_t> pixels(grid.size());
  const auto write = [&](const char* name, std::int32_t side) {
    return WriteGrey16Png((dir / name).string(), side, side, pixels, error);
  };
  for (std::size_t i = 0; i < grid.size(); ++i) pixels[i] = CentimetrePixel(grid[i].ground_cm);
  if (!write("heights.png", 513)) return false;
  for (std::size_t i = 0; i < grid.size(); ++i) pixels[i] = CentimetrePixel(grid[i].water_level_cm);
  if (!write("water_level.png", 513)) return false;
  for (std::size_t i = 0; i < grid.size(); ++i) pixels[i] = static_cast<std::uint16_t>(map->water_kind[i] * 21845);
  if (!write("water_kind.png", 513)) return false;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    pixels[i] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(std::int64_t{map->drainage.cell_basin[i]} + 1, 0, 65535));
  }
  if (!write("basins.png", 513)) return false;

  const std::int32_t span = 2 * options.radius + 1;
  const std::int32_t side = span * 64 + 1;
  const auto centre_cx = static_cast<std::int32_t>(std::floor(options.centre_x / 64.0));
  const auto centre_cz = static_cast<std::int32_t>(std::floor(options.centre_z / 64.0));
  pixels.assign(static_cast<std::size_t>(side) * side, 0);
  std::ostringstream summary;
  summary << "seed " << options.seed << "\nidentity " << std::hex << generator->Identity() << "\ncontent_hash "
          << map->content_hash << std::dec << "\n";
  auto chunk = std::make_unique<TerrainChunkData>();
  for (std::int32_t dz = 0; dz < span; ++dz) {
    for (std::int32_t dx = 0; dx < span; ++dx) {
      const std::int32_t cx = centre_cx - options.radius + dx, cz = centre_cz - options.radius + dz;
      CookTerrainChunk(*generator, world, ChunkKey(cx, cz), *chunk);
      for (std::int32_t row = 0; row < 65; ++row) {
        for (std::int32_t col = 0; col < 65; ++col) {
          pixels[static_cast<std::size_t>(dx * 64 + col) + static_cast<std::size_t>(dz * 64 + row) * side] =
              CentimetrePixel(chunk->heights[col + 65 * row]);
        }
      }
      summary << "chunk " << cx << "," << cz << " " << std::hex << chunk->hash << std::dec << "\n";
    }
  }
  if (!write("chunks.png", side)) return false;
  const std::string path = (dir / "summary.txt").string();
  {
    std::ofstream out(path + ".tmp", std::ios::binary);
    out << summary.str();
    if (!out.flush()) {
      error = "cannot write " + path;
      return false;
    }
  }
  return ReplaceFile(path + ".tmp", path, error);
}

}  // namespace kemlin::tools
