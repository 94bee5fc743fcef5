#pragma once

// The Vulkan pipeline cache file: the driver's cache kept between runs in
// "pipelines_vk_<vendor>_<device>.bin" under the per-user data folder, checked against this
// GPU and driver before the driver sees it, and written through a temporary sibling.
//
// Layout (little-endian): "KPSO", u32 version 1, u32 driver version, u32 reserved,
// u64 payload size (1 byte to 1 GiB), u64 FNV-1a of the payload, then the payload: the
// bytes vkGetPipelineCacheData gave, which begin with the Vulkan cache header.

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::render {

inline constexpr std::uint64_t kPipelineCacheMaxPayload = 1024ull * 1024 * 1024;

struct PipelineCacheIdentity {
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t driver_version = 0;
  std::array<std::uint8_t, 16> cache_uuid{};
};

// The folder: `option_text` when not empty, else "KemlinData" under LOCALAPPDATA; empty
// when neither (no file is read or written then).
std::string PipelineCacheFolder(std::string_view option_text);
// "<folder>/pipelines_vk_%04x_%04x.bin" of the vendor and device ids.
std::string PipelineCacheFileName(const std::string& folder, const PipelineCacheIdentity& identity);

// The payload of a cache file of `length` bytes read from `in`, or empty with the refusal
// ("truncated header", "not a pipeline cache file", "bad size", "truncated", "trailing
// bytes", "checksum mismatch (corrupt)"). The payload size is checked against the length
// before anything is allocated.
std::vector<std::uint8_t> ReadPipelineCacheStream(std::istream& in, std::uint64_t length,
                                                  std::uint32_t& driver_version, std::string& refusal);
// The same for a file; a file that cannot be opened gives empty data and no refusal.
std::vector<std::uint8_t> ReadPipelineCacheFile(const std::string& path, std::uint32_t& driver_version,
                                                std::string& refusal);
// The payload checked against this GPU: "written by another driver version", "shorter
// than the Vulkan header", "unknown Vulkan header version", "written for another GPU",
// "written by another driver (cache UUID)".
std::vector<std::uint8_t> CheckPipelineCachePayload(std::vector<std::uint8_t> payload, std::uint32_t file_driver_version,
                                                    const PipelineCacheIdentity& identity, std::string& refusal);
std::vector<std::uint8_t> CheckPipelineCacheData(const std::string& path, const PipelineCacheIdentity& identity,
                                                 std::string& refusal);
// Writes "<path>.tmp" (folders made) and renames it over the file; false when the payload
// is empty or above 1 GiB or any step fails.
bool WritePipelineCacheFile(const std::string& path, std::uint32_t driver_version,
                            std::span<const std::uint8_t> payload);

// The Vulkan calls the load and the save make, from whichever table the caller uses.
struct PipelineCacheCalls {
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  PFN_vkGetPhysicalDeviceProperties vkGetPhysicalDeviceProperties = nullptr;
  PFN_vkCreatePipelineCache vkCreatePipelineCache = nullptr;
  PFN_vkGetPipelineCacheData vkGetPipelineCacheData = nullptr;
};

struct PipelineCacheState {
  PipelineCacheIdentity identity;
  VkPipelineCache cache = VK_NULL_HANDLE;
  std::string file;       // empty: no folder
  std::string file_text;  // for messages
  std::string refusal;    // why the file was not used; empty when used or absent
};

// Reads and checks the file, creates the cache with its data (or empty, when the file is
// refused or the driver rejects the data), and prints "vulkan: pipeline cache <file>
// ignored: <why>" for a refused file. Never fails: the cache may be null.
PipelineCacheState LoadPipelineCache(const PipelineCacheCalls& calls, std::string_view folder_option);
// Writes the driver's cache data back; prints "vulkan: could not write the pipeline cache
// <file>" when that fails. Nothing happens without a cache, a file or data.
void SavePipelineCache(const PipelineCacheCalls& calls, const PipelineCacheState& state);

}  // namespace kemlin::render
