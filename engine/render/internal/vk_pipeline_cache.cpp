#include "engine/render/internal/vk_pipeline_cache.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/crash/api/paths.h"
#include "engine/render/internal/gpu_context.h"
#include "engine/text/api/fnv1a.h"
#include "engine/text/api/text_file.h"

namespace kemlin::render {
namespace {

constexpr std::size_t kHeaderBytes = 32;
constexpr char kMagic[4] = {'K', 'P', 'S', 'O'};

std::uint32_t U32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}
std::uint64_t U64(const std::uint8_t* at) { return std::uint64_t{U32(at)} | std::uint64_t{U32(at + 4)} << 32; }
void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t Checksum(std::span<const std::uint8_t> bytes) {
  return text::Fnv1a64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> Refuse(std::string& refusal, const char* why) {
  refusal = why;
  return {};
}

}  // namespace

std::string PipelineCacheFolder(std::string_view option_text) {
  if (!option_text.empty()) return std::string(option_text);
  return crash::WideToUtf8(crash::UserDataPath());
}

std::string PipelineCacheFileName(const std::string& folder, const PipelineCacheIdentity& identity) {
  char name[64];
  std::snprintf(name, sizeof name, "pipelines_vk_%04x_%04x.bin", identity.vendor_id, identity.device_id);
  return (std::filesystem::path(folder) / name).string();
}

std::vector<std::uint8_t> ReadPipelineCacheStream(std::istream& in, std::uint64_t length,
                                                  std::uint32_t& driver_version, std::string& refusal) {
  refusal.clear();
  std::uint8_t header[kHeaderBytes];
  if (length < kHeaderBytes || !in.read(reinterpret_cast<char*>(header), kHeaderBytes)) {
    return Refuse(refusal, "truncated header");
  }
  if (std::memcmp(header, kMagic, 4) != 0 || U32(header + 4) != 1) return Refuse(refusal, "not a pipeline cache file");
  const std::uint64_t size = U64(header + 16);
  if (size == 0 || size > kPipelineCacheMaxPayload) return Refuse(refusal, "bad size");
  // The header's size is checked against what the file holds before any payload is
  // allocated, so a damaged header never asks for a gigabyte.
  if (size > length - kHeaderBytes) return Refuse(refusal, "truncated");
  std::vector<std::uint8_t> payload(size);
  if (!in.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(size))) {
    return Refuse(refusal, "truncated");
  }
  if (in.peek() != std::char_traits<char>::eof()) return Refuse(refusal, "trailing bytes");
  if (Checksum(payload) != U64(header + 24)) return Refuse(refusal, "checksum mismatch (corrupt)");
  driver_version = U32(header + 8);
  return payload;
}

std::vector<std::uint8_t> ReadPipelineCacheFile(const std::string& path, std::uint32_t& driver_version,
                                                std::string& refusal) {
  refusal.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::error_code error;
  const std::uintmax_t length = std::filesystem::file_size(path, error);
  if (error) return {};
  return ReadPipelineCacheStream(in, length, driver_version, refusal);
}

std::vector<std::uint8_t> CheckPipelineCachePayload(std::vector<std::uint8_t> payload, std::uint32_t file_driver_version,
                                                    const PipelineCacheIdentity& identity, std::string& refusal) {
  if (file_driver_version != identity.driver_version) return Refuse(refusal, "written by another driver version");
  if (payload.size() < 32) return Refuse(refusal, "shorter than the Vulkan header");
  const std::uint32_t header_size = U32(payload.data());
  if (U32(payload.data() + 4) != VK_PIPELINE_CACHE_HEADER_VERSION_ONE || header_size < 32 ||
      payload.size() < header_size) {
    return Refuse(refusal, "unknown Vulkan header version");
  }
  if (U32(payload.data() + 8) != identity.vendor_id || U32(payload.data() + 12) != identity.device_id) {
    return Refuse(refusal, "written for another GPU");
  }
  if (std::memcmp(payload.data() + 16, identity.cache_uuid.data(), 16) != 0) {
    return Refuse(refusal, "written by another driver (cache UUID)");
  }
  return payload;
}

std::vector<std::uint8_t> CheckPipelineCacheData(const std::string& path, const PipelineCacheIdentity& identity,
                                                 std::string& refusal) {
  std::uint32_t driver_version = 0;
  std::vector<std::uint8_t> payload = ReadPipelineCacheFile(path, driver_version, refusal);
  if (payload.empty()) return {};
  return CheckPipelineCachePayload(std::move(payload), driver_version, identity, refusal);
}

bool WritePipelineCacheFile(const std::string& path, std::uint32_t driver_version,
                            std::span<const std::uint8_t> payload) {
  if (payload.empty() || payload.size() > kPipelineCacheMaxPayload) return false;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
  }
  std::string bytes(kMagic, 4);
  bytes.reserve(kHeaderBytes + payload.size());
  Put32(bytes, 1);
  Put32(bytes, driver_version);
  Put32(bytes, 0);
  Put64(bytes, payload.size());
  Put64(bytes, Checksum(payload));
  bytes.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  return text::WriteTextFileReplacing(path, bytes).empty();
}

PipelineCacheState LoadPipelineCache(const PipelineCacheCalls& calls, std::string_view folder_option) {
  PipelineCacheState state;
  VkPhysicalDeviceProperties properties{};
  calls.vkGetPhysicalDeviceProperties(calls.physical_device, &properties);
  state.identity.vendor_id = properties.vendorID;
  state.identity.device_id = properties.deviceID;
  state.identity.driver_version = properties.driverVersion;
  std::memcpy(state.identity.cache_uuid.data(), properties.pipelineCacheUUID, 16);

  std::vector<std::uint8_t> initial;
  const std::string folder = PipelineCacheFolder(folder_option);
  if (!folder.empty()) {
    state.file = PipelineCacheFileName(folder, state.identity);
    state.file_text = state.file;
    initial = CheckPipelineCacheData(state.file, state.identity, state.refusal);
  }
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  info.initialDataSize = initial.size();
  info.pInitialData = initial.empty() ? nullptr : initial.data();
  if (calls.vkCreatePipelineCache(calls.device, &info, nullptr, &state.cache) != VK_SUCCESS) {
    state.cache = VK_NULL_HANDLE;
    if (!initial.empty()) {
      state.refusal = "rejected by the driver";
      info.initialDataSize = 0;
      info.pInitialData = nullptr;
      if (calls.vkCreatePipelineCache(calls.device, &info, nullptr, &state.cache) != VK_SUCCESS) {
        state.cache = VK_NULL_HANDLE;
      }
    }
  }
  if (!state.refusal.empty()) PrintLine("vulkan: pipeline cache " + state.file_text + " ignored: " + state.refusal);
  return state;
}

void SavePipelineCache(const PipelineCacheCalls& calls, const PipelineCacheState& state) {
  if (state.cache == VK_NULL_HANDLE || state.file.empty()) return;
  std::size_t size = 0;
  if (calls.vkGetPipelineCacheData(calls.device, state.cache, &size, nullptr) != VK_SUCCESS || size == 0) return;
  std::vector<std::uint8_t> data(size);
  if (calls.vkGetPipelineCacheData(calls.device, state.cache, &size, data.data()) != VK_SUCCESS) return;
  data.resize(size);
  if (!WritePipelineCacheFile(state.file, state.identity.driver_version, data)) {
    PrintLine("vulkan: could not write the pipeline cache " + state.file_text);
  }
}

}  // namespace kemlin::render
