#pragma once

// Geometry page files ("KGPG", ".kpages"): a 64-byte header and a root section (page
// table, dependency list, meshlet links and words, meshlet and meshlet LOD records) read
// once, then pages read one by one on demand. Everything is little-endian. Each page
// holds its vertices, their attribute records when the file has them, the meshlets'
// vertex lists and their triangle words.

#include "engine/assets/api/records.h"
#include "engine/assets/api/result.h"
#include "engine/io/api/reader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kemlin::assets {

inline constexpr std::size_t kPageFileHeaderSize = 64;
inline constexpr std::size_t kPageEntrySize = 48;
inline constexpr std::uint32_t kPageFileVersion = 2;
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;
inline constexpr std::uint32_t kPageFlagAttributes = 1U << 0;
inline constexpr std::uint32_t kPageFlagMeshletWords = 1U << 1;
inline constexpr std::uint32_t kMaxPageMeshletVertices = 64;
inline constexpr std::uint32_t kMaxPageMeshletTriangles = 124;

struct PageFileHeader {
  std::uint32_t page_count = 0;
  std::uint32_t meshlet_count = 0;
  std::uint32_t dependency_count = 0;
  std::uint32_t flags = 0;
  std::uint64_t root_size = 0;
  std::uint32_t compression = 0;  // 0 raw, 1 one zstd frame per page
};

struct PageRecord {
  std::uint64_t offset = 0;  // where the stored bytes start in the file
  std::uint32_t raw_size = 0;
  std::uint32_t first_meshlet = 0;
  std::uint32_t meshlet_span = 0;
  std::uint32_t vertex_refs = 0;
  std::uint32_t triangle_words = 0;
  std::uint32_t page_vertices = 0;
  std::uint32_t first_dependency = 0;
  std::uint32_t dependency_span = 0;
  std::uint32_t stored_size = 0;
  std::vector<std::uint32_t> dependencies;  // indices of earlier pages
};

struct PageRoot {
  std::vector<Meshlet> meshlets;
  std::vector<MeshletLod> meshlet_lods;
  std::vector<std::uint32_t> meshlet_links;  // page index or kNoPage
  std::vector<std::uint32_t> meshlet_words;  // empty unless the file carries them
  std::vector<PageRecord> pages;
  bool has_attributes = false;
  std::uint32_t compression = 0;
  std::uint64_t root_size = 0;
};

// Views into a loaded page; they live as long as the page's bytes.
struct PageParts {
  std::span<const MeshVertex> vertices;
  std::span<const MeshVertexAttr> attributes;  // empty without the attribute flag
  std::span<const std::uint32_t> vertex_refs;
  std::span<const std::uint32_t> triangle_words;
};

// Checks the magic, version, strides, compression and root size against the bytes given,
// so that a reader knows how much more of the file the root section needs.
ReadResult<PageFileHeader> ReadPageFileHeader(std::span<const std::byte> bytes);
// Parses and checks the whole root section; `bytes` start at the file's first byte.
ReadResult<PageRoot> ReadPageRoot(std::span<const std::byte> bytes);
// `bytes` hold the page decoded, at a 16-byte aligned address.
ReadResult<PageParts> PageView(const PageRoot& root, std::uint32_t page, std::span<const std::byte> bytes);
// The read that brings a page's decoded bytes into `dst` (room for `raw_size` bytes,
// 16-byte aligned for PageView): its stored bytes at its offset, as one zstd frame that
// decodes to exactly `raw_size` bytes when the file is compressed. The caller fills in
// the tag and the callback or channel.
ReadResult<io::Request> PageReadRequest(const PageRoot& root, std::uint32_t page, io::FileId file, void* dst);

}  // namespace kemlin::assets
