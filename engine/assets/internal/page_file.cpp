#include "engine/assets/api/page_file.h"

#include "engine/assets/internal/little_endian.h"

#include <fmt/format.h>

#include <cstring>

// Every size below is computed in 64 bits from 32-bit counts, so no product or sum can
// wrap before it is compared with the bytes at hand.

namespace kemlin::assets {
namespace {

constexpr char kMagic[4] = {'K', 'G', 'P', 'G'};

using internal::U32;
using internal::U64;

template <typename T>
std::vector<T> Copy(std::span<const std::byte> bytes, std::uint64_t at, std::uint64_t count) {
  std::vector<T> out(count);
  if (count != 0) std::memcpy(out.data(), bytes.data() + at, count * sizeof(T));
  return out;
}

std::uint64_t AlignUp16(std::uint64_t value) { return (value + 15) & ~std::uint64_t{15}; }

std::string CheckPageEntry(const PageRoot& root, std::uint32_t index, const PageRecord& page,
                           std::uint64_t dependency_count) {
  if (root.compression == 0 && page.stored_size != page.raw_size) {
    return fmt::format("stores {} bytes of a raw page of {}", page.stored_size, page.raw_size);
  }
  if (root.compression == 1 && page.stored_size == 0) return "stores no bytes";
  if (page.offset < root.root_size) {
    return fmt::format("starts at {}, inside the root section of {} bytes", page.offset, root.root_size);
  }
  if (std::uint64_t{page.first_meshlet} + page.meshlet_span > root.meshlets.size()) {
    return fmt::format("meshlets {}+{} run past {}", page.first_meshlet, page.meshlet_span,
                       root.meshlets.size());
  }
  if (std::uint64_t{page.first_dependency} + page.dependency_span > dependency_count) {
    return fmt::format("dependencies {}+{} run past {}", page.first_dependency, page.dependency_span,
                       dependency_count);
  }
  const std::uint64_t vertex_bytes = root.has_attributes ? sizeof(MeshVertex) + sizeof(MeshVertexAttr)
                                                         : sizeof(MeshVertex);
  const std::uint64_t expected_raw = std::uint64_t{page.page_vertices} * vertex_bytes +
                                     (std::uint64_t{page.vertex_refs} + page.triangle_words) * 4;
  if (expected_raw != page.raw_size) {
    return fmt::format("raw size is {}, its contents need {}", page.raw_size, expected_raw);
  }
  for (const std::uint32_t dependency : page.dependencies) {
    // Dependencies only point backwards, so loading in page order never waits on a cycle.
    if (dependency >= index) return fmt::format("depends on page {}, not an earlier page", dependency);
  }
  for (std::uint64_t m = page.first_meshlet; m < std::uint64_t{page.first_meshlet} + page.meshlet_span; ++m) {
    const Meshlet& meshlet = root.meshlets[m];
    if (meshlet.vertex_count > kMaxPageMeshletVertices || meshlet.triangle_count > kMaxPageMeshletTriangles) {
      return fmt::format("meshlet {} has {} vertices and {} triangles", m, meshlet.vertex_count,
                         meshlet.triangle_count);
    }
    if (std::uint64_t{meshlet.vertex_offset} + meshlet.vertex_count > page.vertex_refs ||
        std::uint64_t{meshlet.triangle_offset} + meshlet.triangle_count > page.triangle_words) {
      return fmt::format("meshlet {} lies outside the page's vertex lists or triangles", m);
    }
  }
  return {};
}

}  // namespace

ReadResult<PageFileHeader> ReadPageFileHeader(std::span<const std::byte> bytes) {
  using Result = ReadResult<PageFileHeader>;
  if (bytes.size() < kPageFileHeaderSize) {
    return Result::Fail(fmt::format("page file: {} bytes, shorter than the header", bytes.size()));
  }
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return Result::Fail("page file: no KGPG magic");
  if (const std::uint32_t version = U32(bytes, 4); version != kPageFileVersion) {
    return Result::Fail(fmt::format("page file: version {}, expected {}", version, kPageFileVersion));
  }
  const std::uint32_t strides[4] = {U32(bytes, 32), U32(bytes, 36), U32(bytes, 40), U32(bytes, 44)};
  const std::uint32_t expected[4] = {sizeof(Meshlet), sizeof(MeshletLod), sizeof(MeshVertex),
                                     sizeof(MeshVertexAttr)};
  for (int i = 0; i < 4; ++i) {
    if (strides[i] != expected[i]) {
      return Result::Fail(fmt::format("page file: record stride {} is {}, expected {}", i, strides[i],
                                      expected[i]));
    }
  }
  Result result;
  PageFileHeader& header = result.value;
  header.page_count = U32(bytes, 8);
  header.meshlet_count = U32(bytes, 12);
  header.dependency_count = U32(bytes, 16);
  header.flags = U32(bytes, 20);
  header.root_size = U64(bytes, 24);
  header.compression = U32(bytes, 48);
  if (header.compression > 1) {
    return Result::Fail(fmt::format("page file: unknown compression {}", header.compression));
  }
  if (header.root_size < 1) return Result::Fail("page file: empty root section");
  return result;
}

ReadResult<PageRoot> ReadPageRoot(std::span<const std::byte> bytes) {
  using Result = ReadResult<PageRoot>;
  const ReadResult<PageFileHeader> read_header = ReadPageFileHeader(bytes);
  if (!read_header.ok()) return Result::Fail(read_header.error);
  const PageFileHeader& header = read_header.value;
  if (header.root_size > bytes.size()) {
    return Result::Fail(fmt::format("page file: root section of {} bytes, only {} given", header.root_size,
                                    bytes.size()));
  }
  const std::span<const std::byte> root_bytes = bytes.first(header.root_size);

  const std::uint64_t pages_at = kPageFileHeaderSize;
  const std::uint64_t dependencies_at = pages_at + std::uint64_t{header.page_count} * kPageEntrySize;
  const std::uint64_t links_at = dependencies_at + std::uint64_t{header.dependency_count} * 4;
  const std::uint64_t words_at = links_at + std::uint64_t{header.meshlet_count} * 4;
  const bool has_words = (header.flags & kPageFlagMeshletWords) != 0;
  const std::uint64_t meshlets_at = AlignUp16(words_at + (has_words ? std::uint64_t{header.meshlet_count} * 4 : 0));
  const std::uint64_t lods_at = meshlets_at + std::uint64_t{header.meshlet_count} * sizeof(Meshlet);
  const std::uint64_t end = lods_at + std::uint64_t{header.meshlet_count} * sizeof(MeshletLod);
  if (end > root_bytes.size()) {
    return Result::Fail(fmt::format("page file: the root section needs {} bytes, it has {}", end,
                                    root_bytes.size()));
  }

  Result result;
  PageRoot& root = result.value;
  root.has_attributes = (header.flags & kPageFlagAttributes) != 0;
  root.compression = header.compression;
  root.root_size = header.root_size;
  root.meshlets = Copy<Meshlet>(root_bytes, meshlets_at, header.meshlet_count);
  root.meshlet_lods = Copy<MeshletLod>(root_bytes, lods_at, header.meshlet_count);
  root.meshlet_links = Copy<std::uint32_t>(root_bytes, links_at, header.meshlet_count);
  if (has_words) root.meshlet_words = Copy<std::uint32_t>(root_bytes, words_at, header.meshlet_count);
  const std::vector<std::uint32_t> dependencies =
      Copy<std::uint32_t>(root_bytes, dependencies_at, header.dependency_count);

  root.pages.resize(header.page_count);
  for (std::uint32_t i = 0; i < header.page_count; ++i) {
    const std::uint64_t at = pages_at + std::uint64_t{i} * kPageEntrySize;
    PageRecord& page = root.pages[i];
    page.offset = U64(root_bytes, at);
    page.raw_size = U32(root_bytes, at + 8);
    page.first_meshlet = U32(root_bytes, at + 12);
    page.meshlet_span = U32(root_bytes, at + 16);
    page.vertex_refs = U32(root_bytes, at + 20);
    page.triangle_words = U32(root_bytes, at + 24);
    page.page_vertices = U32(root_bytes, at + 28);
    page.first_dependency = U32(root_bytes, at + 32);
    page.dependency_span = U32(root_bytes, at + 36);
    page.stored_size = U32(root_bytes, at + 40);
    if (std::uint64_t{page.first_dependency} + page.dependency_span <= dependencies.size()) {
      page.dependencies.assign(dependencies.begin() + page.first_dependency,
                               dependencies.begin() + page.first_dependency + page.dependency_span);
    }
    if (std::string error = CheckPageEntry(root, i, page, dependencies.size()); !error.empty()) {
      return Result::Fail(fmt::format("page file: page {} {}", i, error));
    }
  }
  for (std::size_t m = 0; m < root.meshlet_links.size(); ++m) {
    const std::uint32_t link = root.meshlet_links[m];
    if (link != kNoPage && link >= header.page_count) {
      return Result::Fail(fmt::format("page file: meshlet {} links to page {} of {}", m, link,
                                      header.page_count));
    }
  }
  if (header.page_count == 0) return Result::Fail("page file: no pages");
  return result;
}

ReadResult<PageParts> PageView(const PageRoot& root, std::uint32_t page_index, std::span<const std::byte> bytes) {
  using Result = ReadResult<PageParts>;
  if (page_index >= root.pages.size()) {
    return Result::Fail(fmt::format("page file: page {} of {}", page_index, root.pages.size()));
  }
  const PageRecord& page = root.pages[page_index];
  if (bytes.size() < page.raw_size) {
    return Result::Fail(fmt::format("page file: page {} has {} of its {} bytes", page_index, bytes.size(),
                                    page.raw_size));
  }
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % 16 != 0) {
    return Result::Fail(fmt::format("page file: page {} is not 16-byte aligned in memory", page_index));
  }
  // ReadPageRoot has checked that these parts add up to raw_size.
  const std::byte* at = bytes.data();
  Result result;
  PageParts& parts = result.value;
  parts.vertices = {reinterpret_cast<const MeshVertex*>(at), page.page_vertices};
  at += std::size_t{page.page_vertices} * sizeof(MeshVertex);
  if (root.has_attributes) {
    parts.attributes = {reinterpret_cast<const MeshVertexAttr*>(at), page.page_vertices};
    at += std::size_t{page.page_vertices} * sizeof(MeshVertexAttr);
  }
  parts.vertex_refs = {reinterpret_cast<const std::uint32_t*>(at), page.vertex_refs};
  at += std::size_t{page.vertex_refs} * 4;
  parts.triangle_words = {reinterpret_cast<const std::uint32_t*>(at), page.triangle_words};

  for (std::size_t i = 0; i < parts.vertex_refs.size(); ++i) {
    if (parts.vertex_refs[i] >= page.page_vertices) {
      return Result::Fail(fmt::format("page file: page {} vertex entry {} names vertex {} of {}", page_index,
                                      i, parts.vertex_refs[i], page.page_vertices));
    }
  }
  for (std::uint64_t m = page.first_meshlet; m < std::uint64_t{page.first_meshlet} + page.meshlet_span; ++m) {
    const Meshlet& meshlet = root.meshlets[m];
    for (std::uint32_t t = 0; t < meshlet.triangle_count; ++t) {
      const std::uint32_t word = parts.triangle_words[meshlet.triangle_offset + t];
      for (int corner = 0; corner < 3; ++corner) {
        const std::uint32_t index = (word >> (8 * corner)) & 0xFF;
        if (index >= meshlet.vertex_count) {
          return Result::Fail(fmt::format("page file: page {} meshlet {} triangle {} uses vertex {} of {}",
                                          page_index, m, t, index, meshlet.vertex_count));
        }
      }
    }
  }
  return result;
}

ReadResult<io::Request> PageReadRequest(const PageRoot& root, std::uint32_t page_index, io::FileId file, void* dst) {
  using Result = ReadResult<io::Request>;
  if (page_index >= root.pages.size()) {
    return Result::Fail(fmt::format("page file: page {} of {}", page_index, root.pages.size()));
  }
  const PageRecord& page = root.pages[page_index];
  Result result;
  io::Request& request = result.value;
  request.file = file;
  request.offset = page.offset;
  request.size = page.stored_size;
  request.dst = dst;
  if (root.compression == 1) {
    request.encoding = static_cast<std::uint8_t>(io::Encoding::Zstd);
    request.decoded_size = page.raw_size;
  }
  return result;
}

}  // namespace kemlin::assets
