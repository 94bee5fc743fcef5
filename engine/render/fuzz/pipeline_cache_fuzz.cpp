// The pipeline cache file as it comes from disk: the outer checks, then the checks
// against this GPU.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "engine/render/internal/vk_pipeline_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::uint32_t driver_version = 0;
  std::string refusal;
  std::vector<std::uint8_t> payload = kemlin::render::ReadPipelineCacheStream(in, size, driver_version, refusal);
  if (payload.empty()) return 0;
  kemlin::render::PipelineCacheIdentity identity;
  identity.driver_version = driver_version;
  if (payload.size() >= 16) {
    identity.vendor_id = payload[8];
  }
  kemlin::render::CheckPipelineCachePayload(std::move(payload), driver_version, identity, refusal);
  return 0;
}
