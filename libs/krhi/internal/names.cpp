#include "libs/krhi/api/krhi.h"

namespace krhi {

std::string_view FormatName(Format format) {
  static constexpr std::string_view kNames[] = {
      "UNKNOWN",     "R8_UINT",      "R8_UNORM",     "RG8_UNORM",   "R16_UINT",     "R16_FLOAT",
      "RG16_FLOAT",  "RGBA8_UNORM",  "SRGBA8_UNORM", "BGRA8_UNORM", "SBGRA8_UNORM", "R10G10B10A2_UNORM",
      "R32_UINT",    "R32_SINT",     "R32_FLOAT",    "RG32_FLOAT",  "RGBA16_FLOAT", "RGBA32_FLOAT",
      "BC5_UNORM",   "BC7_UNORM",    "BC7_UNORM_SRGB", "D32",       "D24S8",
  };
  static_assert(std::size(kNames) == static_cast<std::size_t>(Format::Count));
  const auto index = static_cast<std::size_t>(format);
  return index < std::size(kNames) ? kNames[index] : "?";
}

FormatInfo GetFormatInfo(Format format) {
  switch (format) {
    case Format::Unknown: return {0, 1, false};
    case Format::R8_UINT:
    case Format::R8_UNORM: return {1, 1, false};
    case Format::RG8_UNORM:
    case Format::R16_UINT:
    case Format::R16_FLOAT: return {2, 1, false};
    case Format::RG16_FLOAT:
    case Format::RGBA8_UNORM:
    case Format::SRGBA8_UNORM:
    case Format::BGRA8_UNORM:
    case Format::SBGRA8_UNORM:
    case Format::R10G10B10A2_UNORM:
    case Format::R32_UINT:
    case Format::R32_SINT:
    case Format::R32_FLOAT: return {4, 1, false};
    case Format::RG32_FLOAT:
    case Format::RGBA16_FLOAT: return {8, 1, false};
    case Format::RGBA32_FLOAT: return {16, 1, false};
    case Format::BC5_UNORM:
    case Format::BC7_UNORM:
    case Format::BC7_UNORM_SRGB: return {16, 4, false};
    case Format::D32:
    case Format::D24S8: return {4, 1, true};
    case Format::Count: break;
  }
  return {0, 1, false};
}

std::string_view ObjectTypeName(ObjectType type) {
  static constexpr std::string_view kNames[] = {
      "heap",           "buffer",          "texture",          "sampler",     "shader",
      "bindingLayout",  "descriptorTable", "computePipeline",  "graphicsPipeline",
      "meshletPipeline", "eventQuery",     "timerQuery",       "accelStruct", "commandList",
  };
  const auto index = static_cast<std::size_t>(type);
  return index < std::size(kNames) ? kNames[index] : "?";
}

std::string_view DescriptorKindName(DescriptorKind kind) {
  static constexpr std::string_view kNames[] = {
      "none",          "constantBuffer", "structuredBufferSrv", "structuredBufferUav",
      "rawBufferSrv",  "rawBufferUav",   "typedBufferSrv",      "typedBufferUav",
      "textureSrv",    "textureUav",     "sampler",             "accelStruct",
  };
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kNames) ? kNames[index] : "?";
}

std::string_view FeatureName(Feature feature) {
  static constexpr std::string_view kNames[] = {
      "meshShaders",      "rayQuery",     "rayTracingAccelStruct", "rayTracingPipeline",
      "timerQueries",     "pipelineStatistics", "computeQueue",    "heapsMixResources",
  };
  static_assert(std::size(kNames) == static_cast<std::size_t>(Feature::Count));
  const auto index = static_cast<std::size_t>(feature);
  return index < std::size(kNames) ? kNames[index] : "?";
}

}  // namespace krhi
