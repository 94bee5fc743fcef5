#include "engine/render/internal/vk_pipeline_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render/tests/lavapipe_device.h"
#include "engine/text/api/fnv1a.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::render {
namespace {

PipelineCacheIdentity Identity() {
  PipelineCacheIdentity identity;
  identity.vendor_id = 0x10de;
  identity.device_id = 0x2684;
  identity.driver_version = 555;
  for (std::uint8_t i = 0; i < 16; ++i) identity.cache_uuid[i] = i;
  return identity;
}

// A Vulkan cache header for the identity, then some driver bytes.
std::vector<std::uint8_t> Payload(const PipelineCacheIdentity& identity, std::size_t extra = 40) {
  std::vector<std::uint8_t> payload(32 + extra, 0xAB);
  const std::uint32_t words[4] = {32, 1, identity.vendor_id, identity.device_id};
  std::memcpy(payload.data(), words, 16);
  std::memcpy(payload.data() + 16, identity.cache_uuid.data(), 16);
  return payload;
}

std::string File(std::uint32_t driver_version, const std::vector<std::uint8_t>& payload) {
  std::string bytes = "KPSO";
  auto put32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  auto put64 = [&](std::uint64_t v) { bytes.append(reinterpret_cast<const char*>(&v), 8); };
  put32(1);
  put32(driver_version);
  put32(0);
  put64(payload.size());
  put64(text::Fnv1a64(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())));
  bytes.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  return bytes;
}

std::string Refusal(const testkit::TempFolder& folder, const std::string& bytes) {
  const std::string path = folder.Write("case.bin", bytes);
  std::string refusal;
  CheckPipelineCacheData(path, Identity(), refusal);
  return refusal;
}

TEST(PipelineCacheFile, EveryRefusalComesFromItsCraftedFile) {
  testkit::TempFolder folder;
  const PipelineCacheIdentity id = Identity();
  const std::string good = File(id.driver_version, Payload(id));
  auto with_size = [&](std::uint64_t size) {
    std::string bytes = good;
    std::memcpy(bytes.data() + 16, &size, 8);
    return bytes;
  };
  auto changed = [&](std::size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  PipelineCacheIdentity other_gpu = id;
  other_gpu.device_id = 0x2000;
  PipelineCacheIdentity other_uuid = id;
  other_uuid.cache_uuid[3] = 99;
  std::vector<std::uint8_t> version_two = Payload(id);
  version_two[4] = 2;
  std::vector<std::uint8_t> short_header = Payload(id);
  short_header[0] = 16;
  struct Case {
    const char* what;
    std::string bytes;
    const char* refusal;
  };
  const Case cases[] = {
      {"an empty file", "", "truncated header"},
      {"20 bytes", good.substr(0, 20), "truncated header"},
      {"another magic", changed(0, 'X'), "not a pipeline cache file"},
      {"format version 2", changed(4, 2), "not a pipeline cache file"},
      {"payload size 0", with_size(0), "bad size"},
      {"payload size 1,073,741,825", with_size(1073741825ull), "bad size"},
      {"a 1 GiB size in a small file", with_size(1073741824ull), "truncated"},
      {"one byte short", good.substr(0, good.size() - 1), "truncated"},
      {"one byte more", good + "x", "trailing bytes"},
      {"a changed payload byte", changed(40, 0), "checksum mismatch (corrupt)"},
      {"another driver version", File(id.driver_version + 1, Payload(id)), "written by another driver version"},
      {"a 16-byte payload", File(id.driver_version, std::vector<std::uint8_t>(16, 1)), "shorter than the Vulkan header"},
      {"Vulkan header version 2", File(id.driver_version, version_two), "unknown Vulkan header version"},
      {"a Vulkan header size below 32", File(id.driver_version, short_header), "unknown Vulkan header version"},
      {"another GPU", File(id.driver_version, Payload(other_gpu)), "written for another GPU"},
      {"another cache UUID", File(id.driver_version, Payload(other_uuid)), "written by another driver (cache UUID)"},
      {"the reserved word changed", changed(12, 7), ""},
      {"a good file", good, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal(folder, c.bytes), c.refusal) << c.what;

  std::string refusal = "left over";
  EXPECT_TRUE(CheckPipelineCacheData(folder.File("absent.bin"), id, refusal).empty());
  EXPECT_EQ(refusal, "");
  const std::string path = folder.Write("good.bin", good);
  EXPECT_EQ(CheckPipelineCacheData(path, id, refusal), Payload(id));
}

TEST(PipelineCacheFile, NamesAndFolders) {
  PipelineCacheIdentity id;
  id.vendor_id = 0x1002;
  id.device_id = 0x73bf;
  EXPECT_EQ(PipelineCacheFileName("/data", id), "/data/pipelines_vk_1002_73bf.bin");
  id.vendor_id = 0x10005;
  id.device_id = 0;
  EXPECT_EQ(PipelineCacheFileName("x", id), "x/pipelines_vk_10005_0000.bin");
  EXPECT_EQ(PipelineCacheFolder("/given"), "/given");
  {
    testkit::ScopedEnv env("LOCALAPPDATA", "/home/someone/.local/share");
    EXPECT_EQ(PipelineCacheFolder(""), "/home/someone/.local/share/KemlinData");
  }
  testkit::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(PipelineCacheFolder(""), "");
}

TEST(PipelineCacheFile, WritesThroughATemporarySiblingAndReadsBack) {
  testkit::TempFolder folder;
  const std::string path = folder.File("made/later/pipelines_vk_10de_2684.bin");
  const std::vector<std::uint8_t> payload = Payload(Identity());
  EXPECT_FALSE(WritePipelineCacheFile(path, 555, {}));
  ASSERT_TRUE(WritePipelineCacheFile(path, 555, payload));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  std::uint32_t driver = 0;
  std::string refusal;
  EXPECT_EQ(ReadPipelineCacheFile(path, driver, refusal), payload);
  EXPECT_EQ(driver, 555u);
  EXPECT_EQ(refusal, "");
}

TEST(PipelineCacheFile, ARealLavapipeCacheRoundTrips) {
  std::string error;
  auto lavapipe = test::LavapipeDevice::Create(error);
  if (!lavapipe) GTEST_SKIP() << error;
  const auto& t = lavapipe->table();
  PipelineCacheCalls calls{lavapipe->physical_device(), lavapipe->device(), t.vkGetPhysicalDeviceProperties,
                           t.vkCreatePipelineCache, t.vkGetPipelineCacheData};
  testkit::TempFolder folder;
  const PipelineCacheState first = LoadPipelineCache(calls, folder.path().string());
  ASSERT_NE(first.cache, VK_NULL_HANDLE);
  EXPECT_EQ(first.refusal, "");  // no file yet: no refusal
  char expected_name[64];
  std::snprintf(expected_name, sizeof expected_name, "pipelines_vk_%04x_%04x.bin", first.identity.vendor_id,
                first.identity.device_id);
  EXPECT_EQ(std::filesystem::path(first.file).filename(), expected_name);
  SavePipelineCache(calls, first);
  ASSERT_TRUE(std::filesystem::exists(first.file));
  EXPECT_FALSE(std::filesystem::exists(first.file + ".tmp"));

  // The driver's own bytes pass every check of the next run.
  std::string refusal;
  const std::vector<std::uint8_t> payload = CheckPipelineCacheData(first.file, first.identity, refusal);
  EXPECT_EQ(refusal, "");
  ASSERT_GE(payload.size(), 32u);
  const PipelineCacheState second = LoadPipelineCache(calls, folder.path().string());
  EXPECT_NE(second.cache, VK_NULL_HANDLE);
  EXPECT_EQ(second.refusal, "");

  // A damaged file is refused, the cache still works, and the save replaces the file.
  std::string bytes = testkit::ReadFileBytes(first.file);
  bytes.back() ^= 1;
  folder.Write(std::filesystem::path(first.file).filename().string(), bytes);
  testing::internal::CaptureStderr();
  const PipelineCacheState third = LoadPipelineCache(calls, folder.path().string());
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(third.refusal, "checksum mismatch (corrupt)");
  EXPECT_EQ(printed, "vulkan: pipeline cache " + third.file + " ignored: checksum mismatch (corrupt)\n");
  EXPECT_NE(third.cache, VK_NULL_HANDLE);
  SavePipelineCache(calls, third);
  EXPECT_EQ(CheckPipelineCacheData(third.file, third.identity, refusal).size(), payload.size());
  for (VkPipelineCache cache : {first.cache, second.cache, third.cache}) {
    t.vkDestroyPipelineCache(lavapipe->device(), cache, nullptr);
  }
}

}  // namespace
}  // namespace kemlin::render
