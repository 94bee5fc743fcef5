// The stored erosion map checked from outside: a Python script with python3-xxhash reads
// the pack the cache wrote and recomputes the content hash from the stored arrays.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/procgen/api/cache.h"
#include "engine/procgen/api/pack.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::worldgen {
namespace {

// Exit status and standard output of the check script on `pack`.
std::pair<int, std::string> RunCheck(const std::filesystem::path& pack) {
  const std::string command = std::string("'") + KEMLIN_PYTHON3 + "' '" + KEMLIN_EROSION_PACK_CHECK + "' '" +
                              pack.string() + "' '" + KEMLIN_ZSTD + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, {}};
  std::string output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string Hex(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, v);
  return text;
}

TEST(StoredErosionHash, PythonRecomputesTheStoredHash) {
  const auto def = BuiltinWorldgenDefinition();
  const auto generator = MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  ASSERT_TRUE(generator.has_value());
  const ecs::WorldSeed world{20261218, static_cast<std::uint32_t>(generator->GeneratorVersion())};

  testkit::TempFolder folder("kemlin-erosion-pack-");
  procgen::Cache cache(procgen::CacheSettings{.directory = folder.path().string()}, nullptr);
  ErosionCacheSlot().store(&cache);
  const auto map =
      SharedErosionMap(generator->Identity(), world.seed, ErosionBuildContext{&*generator, world}, ComputeErosionMap);
  ErosionCacheSlot().store(nullptr);
  ASSERT_NE(map->content_hash, 0u);

  std::vector<std::filesystem::path> packs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (entry.path().extension() == ".kpack") packs.push_back(entry.path());
  }
  ASSERT_EQ(packs.size(), 1u);
  const auto [status, output] = RunCheck(packs[0]);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "computed " + Hex(map->content_hash) + " stored " + Hex(map->content_hash) + "\n");

  // One changed height delta in an otherwise faithful pack: the recomputed hash differs.
  std::vector<std::uint8_t> payload = SerializeErosionMap(*map);
  payload[4 + 8 + 4 * 1000] ^= 1;
  procgen::PackWriter writer(3);
  ASSERT_TRUE(writer.Add(procgen::Hash128{1, 2}, payload));
  const std::vector<std::uint8_t> image = writer.Serialize();
  const std::filesystem::path tampered = folder.path() / "tampered.kpack";
  std::ofstream(tampered, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                  static_cast<std::streamsize>(image.size()));
  const auto [bad_status, bad_output] = RunCheck(tampered);
  EXPECT_EQ(bad_status, 1) << bad_output;
  EXPECT_NE(bad_output.find(" stored " + Hex(map->content_hash)), std::string::npos) << bad_output;
  EXPECT_EQ(bad_output.find("computed " + Hex(map->content_hash)), std::string::npos) << bad_output;

  // A pack cut short is refused with a message, not taken for a mismatch.
  std::ofstream(tampered, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(image.data()), 100);
  EXPECT_EQ(RunCheck(tampered).first, 2);
}

}  // namespace
}  // namespace kemlin::worldgen
