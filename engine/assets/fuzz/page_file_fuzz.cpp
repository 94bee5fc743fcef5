// Fuzzes geometry page files: the header, the root section, and each uncompressed page
// the root promises, viewed from storage of exactly its size so a view reaching past it
// is caught.

#include "engine/assets/api/page_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace {

using namespace kemlin::assets;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct AlignedFree {
  void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{16}); }
};

std::uint64_t Sum(std::span<const std::uint32_t> words) {
  std::uint64_t sum = 0;
  for (const std::uint32_t word : words) sum += word;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes = std::as_bytes(std::span(data, size));
  ReadPageFileHeader(bytes);
  const ReadResult<PageRoot> root = ReadPageRoot(bytes);
  // A file read into memory at any offset reads the same.
  std::vector<std::byte> shifted(size + 1);
  if (size != 0) std::memcpy(shifted.data() + 1, data, size);
  Require(ReadPageRoot(std::span<const std::byte>(shifted).subspan(1)).ok() == root.ok());
  if (!root.ok()) return 0;
  volatile std::uint64_t sink = 0;
  const std::uint32_t pages = static_cast<std::uint32_t>(root.value.pages.size());
  for (std::uint32_t p = 0; p < pages && p < 64; ++p) {
    const PageRecord& page = root.value.pages[p];
    Require(std::uint64_t{page.first_meshlet} + page.meshlet_span <= root.value.meshlets.size());
    for (const std::uint32_t dependency : page.dependencies) Require(dependency < p);
    if (page.raw_size > (1U << 20)) continue;
    std::unique_ptr<std::byte[], AlignedFree> storage(
        new (std::align_val_t{16}) std::byte[page.raw_size == 0 ? 1 : page.raw_size]);
    // The file's own bytes where it has them, zeros past its end.
    std::memset(storage.get(), 0, page.raw_size);
    if (root.value.compression == 0 && page.offset < size) {
      std::memcpy(storage.get(), data + page.offset,
                  std::min<std::uint64_t>(page.raw_size, size - page.offset));
    }
    const ReadResult<PageParts> view = PageView(root.value, p, {storage.get(), page.raw_size});
    if (!view.ok()) continue;
    Require(view.value.vertices.size() == page.page_vertices);
    sink = sink + Sum(view.value.vertex_refs) + Sum(view.value.triangle_words);
    for (const MeshVertex& vertex : view.value.vertices) sink = sink + vertex.normal;
    for (const MeshVertexAttr& attribute : view.value.attributes) sink = sink + static_cast<std::uint16_t>(attribute.tangent[0]);
  }
  return 0;
}
