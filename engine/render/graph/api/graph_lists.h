#pragma once
// The graph's own list entries: resource names with GPU resource-state bits, and the
// transient textures and buffers a pass creates with their GPU descriptions.

#include <cstdint>
#include <string_view>

#include "engine/render/graph/api/list_tables.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render::graph {

struct ResourceAccess {
  std::string_view name;
  std::uint32_t state = 0;
  std::uint8_t optional = 0;
};

struct TextureCreate {
  std::string_view name;
  krhi::TextureDesc desc;
  std::uint32_t state = 0;
  std::uint8_t persistent = 0;
};

struct BufferCreate {
  std::string_view name;
  krhi::BufferDesc desc;
  std::uint32_t state = 0;
  std::uint8_t persistent = 0;
};

bool SameTextureDesc(const krhi::TextureDesc& a, const krhi::TextureDesc& b);
bool SameBufferDesc(const krhi::BufferDesc& a, const krhi::BufferDesc& b);

struct ResourceLists : AppendableListTable<ResourceAccess> {};
struct TextureLists : ListTable<TextureCreate> {};
struct BufferLists : ListTable<BufferCreate> {};

}  // namespace kemlin::render::graph

namespace kemlin::render {

template <>
struct InternTraits<graph::ResourceAccess> {
  static std::uint32_t Key(const graph::ResourceAccess& e) { return e.state; }
  static bool Equal(const graph::ResourceAccess& a, const graph::ResourceAccess& b) {
    return a.state == b.state && a.optional == b.optional;
  }
};
template <>
struct InternTraits<graph::TextureCreate> {
  static std::uint32_t Key(const graph::TextureCreate& e) { return e.state; }
  static bool Equal(const graph::TextureCreate& a, const graph::TextureCreate& b) {
    return a.state == b.state && a.persistent == b.persistent &&
           graph::SameTextureDesc(a.desc, b.desc);
  }
};
template <>
struct InternTraits<graph::BufferCreate> {
  static std::uint32_t Key(const graph::BufferCreate& e) { return e.state; }
  static bool Equal(const graph::BufferCreate& a, const graph::BufferCreate& b) {
    return a.state == b.state && a.persistent == b.persistent &&
           graph::SameBufferDesc(a.desc, b.desc);
  }
};

}  // namespace kemlin::render
