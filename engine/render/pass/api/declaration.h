#pragma once
// A pass as a render module declares it: stage and order, flags, and the ids of interned
// lists of what it reads, writes and creates. A plain value; copying copies four ids.

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/render/graph/api/list_tables.h"
#include "engine/render/graph/api/slot_map.h"

namespace kemlin::render::pass {

enum class Usage : std::uint8_t {
  kRead = 0,
  kWrite = 1,
  kPixelRead = 2,
  kIndirectRead = 3,
  kCopyRead = 4,
  kCopyWrite = 5,
  kRenderTarget = 6,
  kDepthRead = 7,
  kDepthWrite = 8,
  kConstantRead = 9,
};

// Resource-state bits of a usage; values past the table have none (0).
std::uint32_t UsageState(Usage usage);

enum class Format : std::uint8_t {
  kR8Uint = 0,
  kR32Sint = 1,
  kR32Uint = 2,
  kR32Float = 3,
  kRgba8Unorm = 4,
  kRgba16Float = 5,
  kRgba32Float = 6,
  kSrgba8Unorm = 7,
  kBc5Unorm = 8,
  kBc7Unorm = 9,
  kBc7UnormSrgb = 10,
  kR8Unorm = 11,
  kRg16Float = 12,
  kRg32Float = 13,
  kR16Float = 14,
  kR16Uint = 15,
  kRg8Unorm = 16,
  kR10G10B10A2Unorm = 17,
};

struct ResourceAccess {
  std::string_view name;
  Usage usage = Usage::kRead;
  std::uint8_t optional = 0;
};

struct TextureCreate {
  std::string_view name;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t mip_levels = 1;
  std::uint32_t array_size = 1;
  Format format = Format::kRgba16Float;
  std::uint32_t depth = 1;
  std::uint8_t render_target = 0;
  std::uint8_t array = 0;
  Usage usage = Usage::kWrite;
  std::uint8_t persistent = 0;
};

struct BufferCreate {
  std::string_view name;
  std::uint64_t byte_size = 0;
  std::uint32_t stride = 4;
  std::uint8_t indirect_args = 0;
  std::uint8_t constant = 0;
  Usage usage = Usage::kWrite;
  std::uint8_t persistent = 0;
};

struct AccessLists : AppendableListTable<ResourceAccess> {
  static std::uint32_t RemoveAt(std::uint32_t& id, std::uint64_t index) {
    return InternedLists<ResourceAccess>::Instance().RemoveAt(id, index);
  }
};
struct TextureLists : AppendableListTable<TextureCreate> {};
struct BufferLists : AppendableListTable<BufferCreate> {};

struct Declaration {
  std::uint8_t stage = 1;
  std::int16_t order = 0;
  std::uint8_t side_effect = 0;
  std::uint8_t raster = 0;
  std::uint8_t async_compute = 0;
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
  std::uint32_t textures = 0;
  std::uint32_t buffers = 0;

  void Read(std::string_view name, Usage usage, bool optional);
  void Write(std::string_view name, Usage usage, bool optional);
  // Reads or writes `name` unless the declaration already covers it; a read followed by a
  // write becomes one write.
  void Access(std::string_view name, bool write);

  friend bool operator==(const Declaration&, const Declaration&) = default;
};

class Recorder;
using RecordCallback = std::function<void(Recorder&)>;

// The whole value is the callback's handle.
struct Record {
  SlotHandle callback;
  friend bool operator==(const Record&, const Record&) = default;
};

SlotMap<RecordCallback>& RecordCallbacks();
// Leaves `callback` empty.
SlotHandle AddRecordCallback(RecordCallback&& callback);
const RecordCallback* GetRecordCallback(SlotHandle handle);

}  // namespace kemlin::render::pass

namespace kemlin::render {

template <>
struct InternTraits<pass::ResourceAccess> {
  static std::uint32_t Key(const pass::ResourceAccess& e) {
    return static_cast<std::uint32_t>(e.usage);
  }
  static bool Equal(const pass::ResourceAccess& a, const pass::ResourceAccess& b) {
    return a.usage == b.usage && a.optional == b.optional;
  }
};
template <>
struct InternTraits<pass::TextureCreate> {
  static std::uint32_t Key(const pass::TextureCreate& e) {
    return static_cast<std::uint32_t>(e.usage);
  }
  static bool Equal(const pass::TextureCreate& a, const pass::TextureCreate& b) {
    return a.usage == b.usage && a.persistent == b.persistent && a.width == b.width &&
           a.height == b.height && a.mip_levels == b.mip_levels && a.array_size == b.array_size &&
           a.format == b.format && a.depth == b.depth && a.render_target == b.render_target &&
           a.array == b.array;
  }
};
template <>
struct InternTraits<pass::BufferCreate> {
  static std::uint32_t Key(const pass::BufferCreate& e) {
    return static_cast<std::uint32_t>(e.usage);
  }
  static bool Equal(const pass::BufferCreate& a, const pass::BufferCreate& b) {
    return a.usage == b.usage && a.persistent == b.persistent && a.byte_size == b.byte_size &&
           a.stride == b.stride && a.indirect_args == b.indirect_args && a.constant == b.constant;
  }
};

}  // namespace kemlin::render
