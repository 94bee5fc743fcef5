// The GPU recorder's memory across frames: whether a resource is new to a pass, and
// readbacks through a ring of three CPU-readable copies read two frames after they were made,
// so nothing ever waits for the GPU.

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/render/pass/internal/gpu_recorder_impl.h"

namespace kemlin::render::pass {
namespace {

float HalfToFloat(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits = 0;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // Subnormal: shift the mantissa up to a normal float.
    std::uint32_t e = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  } else {
    bits = sign;
  }
  float value = 0;
  std::memcpy(&value, &bits, 4);
  return value;
}

std::uint8_t Linear8(float x) {
  if (!(x > 0.0f)) return 0;  // also NaN
  return static_cast<std::uint8_t>(std::trunc(std::min(x, 1.0f) * 255.0f + 0.5f));
}

std::uint8_t Srgb8(float x) {
  if (!(x > 0.0f)) return 0;
  const float c = std::min(x, 1.0f);
  const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 0.41666666f) - 0.055f;
  if (!(e > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::trunc(std::min(e, 1.0f) * 255.0f + 0.5f));
}

void FloatPixel(const float (&rgba)[4], std::byte* out) {
  out[0] = static_cast<std::byte>(Srgb8(rgba[0]));
  out[1] = static_cast<std::byte>(Srgb8(rgba[1]));
  out[2] = static_cast<std::byte>(Srgb8(rgba[2]));
  out[3] = static_cast<std::byte>(Linear8(rgba[3]));
}

bool Supported(krhi::Format format) {
  switch (format) {
    case krhi::Format::RGBA8_UNORM:
    case krhi::Format::BGRA8_UNORM:
    case krhi::Format::SRGBA8_UNORM:
    case krhi::Format::SBGRA8_UNORM:
    case krhi::Format::R10G10B10A2_UNORM:
    case krhi::Format::RGBA16_FLOAT:
    case krhi::Format::RGBA32_FLOAT: return true;
    default: return false;
  }
}

}  // namespace

bool ConvertReadbackRow(std::uint8_t krhi_format, const std::byte* source, std::uint32_t width,
                        std::byte* rgba8) {
  const auto format = static_cast<krhi::Format>(krhi_format);
  for (std::uint32_t x = 0; x < width; ++x) {
    std::byte* out = rgba8 + std::size_t{x} * 4;
    switch (format) {
      case krhi::Format::RGBA8_UNORM:
      case krhi::Format::SRGBA8_UNORM: std::memcpy(out, source + std::size_t{x} * 4, 4); break;
      case krhi::Format::BGRA8_UNORM:
      case krhi::Format::SBGRA8_UNORM: {
        const std::byte* in = source + std::size_t{x} * 4;
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
        break;
      }
      case krhi::Format::R10G10B10A2_UNORM: {
        std::uint32_t v = 0;
        std::memcpy(&v, source + std::size_t{x} * 4, 4);
        // The top eight bits of each 10-bit channel.
        out[0] = static_cast<std::byte>((v >> 2) & 0xFFu);
        out[1] = static_cast<std::byte>((v >> 12) & 0xFFu);
        out[2] = static_cast<std::byte>((v >> 22) & 0xFFu);
        out[3] = static_cast<std::byte>((v >> 30) * 85u);
        break;
      }
      case krhi::Format::RGBA16_FLOAT: {
        std::uint16_t h[4];
        std::memcpy(h, source + std::size_t{x} * 8, 8);
        const float rgba[4] = {HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3])};
        FloatPixel(rgba, out);
        break;
      }
      case krhi::Format::RGBA32_FLOAT: {
        float rgba[4];
        std::memcpy(rgba, source + std::size_t{x} * 16, 16);
        FloatPixel(rgba, out);
        break;
      }
      default: return false;
    }
  }
  return true;
}

namespace detail {

bool GpuRecorder::BufferIsNew(ResourceName name) {
  krhi::IBuffer* buffer = Buffer(name);
  if (buffer == nullptr || !IsDeclared(name)) return false;
  for (const BufferCreate& b : buffers_) {
    if (b.name != name) continue;
    if (b.persistent != 1) return true;  // made anew every frame
    break;
  }
  return seen_.Note(pass_name_, name, buffer);
}

bool GpuRecorder::TextureIsNew(ResourceName name) {
  krhi::ITexture* texture = Texture(name);
  if (texture == nullptr || !IsDeclared(name)) return false;
  for (const TextureCreate& t : textures_) {
    if (t.name != name) continue;
    if (t.persistent != 1) return true;
    break;
  }
  return seen_.Note(pass_name_, name, texture);
}

Bytes GpuRecorder::ReadbackBuffer(ResourceName name, std::uint64_t offset, std::uint64_t size) {
  krhi::IBuffer* buffer = Buffer(name);
  if (buffer == nullptr || size == 0) return {};
  const std::uint64_t byte_size = buffer->Desc().byte_size;
  if (offset > byte_size || size > byte_size - offset) return {};
  const std::uint64_t key = SeenResourcesKey(pass_name_, name);
  SeenResources::BufferReadback* entry = nullptr;
  std::uint64_t frame = 0;
  {
    const std::lock_guard lock(seen_.mutex);
    frame = seen_.frame;
    entry = &seen_.bufferReadbacks[key];
    entry->lastSeen = frame;
  }
  // Only this pass uses the entry; the rest runs without the lock.
  SeenResources::BufferReadback& e = *entry;
  if (e.size != size) {
    e.staging = {};
    e.stamps = {};
    e.data = {};
    e.size = size;
    e.data.reserve(size);
  }
  krhi::IDevice* device = renderer_.Device();
  if (device == nullptr) return e.data;
  if (frame > 1) {
    const std::size_t k = (frame + 1) % 3;
    if (e.stamps[k] == frame - 1) {
      if (const void* mapped = device->MapBuffer(e.staging[k], krhi::CpuAccess::Read)) {
        const auto* bytes = static_cast<const std::byte*>(mapped);
        e.data.assign(bytes, bytes + size);
        device->UnmapBuffer(e.staging[k]);
      }
      e.stamps[k] = 0;
    }
  }
  const std::size_t j = frame % 3;
  if (!e.staging[j]) {
    krhi::BufferDesc desc;
    desc.byte_size = size;
    desc.debug_name = "pass readback";
    desc.cpu_access = krhi::CpuAccess::Read;
    desc.initial_state = krhi::ResourceStates::CopyDest;
    desc.keep_initial_state = true;
    e.staging[j] = device->CreateBuffer(desc);
  }
  if (e.staging[j]) {
    FlushIfTouched(buffer, 1);
    UavBarriers();
    context_.commandList->CopyBuffer(e.staging[j], 0, Borrow(buffer), offset, size);
    RecordRestore(buffer, 1, name);
    e.stamps[j] = frame + 1;
  }
  return e.data;
}

TexturePixels GpuRecorder::ReadbackTexture(ResourceName name) {
  krhi::ITexture* texture = Texture(name);
  if (texture == nullptr) return {};
  const std::uint64_t key = SeenResourcesKey(pass_name_, name);
  SeenResources::TextureReadback* entry = nullptr;
  std::uint64_t frame = 0;
  {
    const std::lock_guard lock(seen_.mutex);
    frame = seen_.frame;
    entry = &seen_.textureReadbacks[key];
  }
  SeenResources::TextureReadback& e = *entry;
  FlushIfTouched(texture, 0);
  UavBarriers();
  TexturePixels result;
  const krhi::TextureDesc& d = texture->Desc();
  krhi::IDevice* device = renderer_.Device();
  if (Supported(d.format) && device != nullptr) {
    const auto format = static_cast<std::uint8_t>(d.format);
    // A readback asked for every frame keeps its ring; a gap or another shape starts over.
    if (frame != e.lastSeen + 1 || d.width != e.width || d.height != e.height || format != e.format) {
      e.staging = {};
      e.stamps = {};
      e.width = d.width;
      e.height = d.height;
      e.format = format;
      e.pixels = {};
    }
    e.lastSeen = frame;
    const krhi::TextureSlice slice;  // mip 0, slice 0, the whole image
    if (frame > 1) {
      const std::size_t k = (frame + 1) % 3;
      if (e.stamps[k] == frame - 1) {
        std::uint64_t pitch = 0;
        if (const void* mapped = device->MapStagingTexture(e.staging[k], slice, krhi::CpuAccess::Read, &pitch)) {
          e.pixels.resize(std::size_t{e.width} * e.height * 4);
          const auto* rows = static_cast<const std::byte*>(mapped);
          for (std::uint32_t y = 0; y < e.height; ++y) {
            ConvertReadbackRow(e.format, rows + y * pitch, e.width, e.pixels.data() + std::size_t{y} * e.width * 4);
          }
          device->UnmapStagingTexture(e.staging[k]);
        }
        e.stamps[k] = 0;
      }
    }
    const std::size_t j = frame % 3;
    if (!e.staging[j]) {
      krhi::TextureDesc desc;
      desc.width = e.width;
      desc.height = e.height;
      desc.format = d.format;
      desc.dimension = krhi::TextureDimension::Texture2D;
      desc.debug_name = "pass texture readback";
      desc.initial_state = krhi::ResourceStates::CopyDest;
      desc.keep_initial_state = true;
      desc.cpu_access = krhi::CpuAccess::Read;
      e.staging[j] = device->CreateTexture(desc);
    }
    if (e.staging[j]) {
      context_.commandList->CopyTexture(e.staging[j], slice, Borrow(texture), slice);
      e.stamps[j] = frame + 1;
    }
    if (!e.pixels.empty()) result = {e.width, e.height, e.pixels};
  }
  RecordRestore(texture, 0, name);
  return result;
}

}  // namespace detail
}  // namespace kemlin::render::pass
