#include "engine/assets/api/page_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

namespace kemlin::assets {
namespace {

struct TestPage {
  std::uint32_t first_meshlet = 0;
  std::uint32_t meshlet_span = 0;
  std::uint32_t vertex_refs = 0;
  std::uint32_t triangle_words = 0;
  std::uint32_t page_vertices = 0;
  std::uint32_t first_dependency = 0;
  std::uint32_t dependency_span = 0;
  // Unset: what a correct writer puts there.
  std::optional<std::uint32_t> raw_size;
  std::optional<std::uint32_t> stored_size;
  std::optional<std::uint64_t> offset;
};

Meshlet PageMeshlet(std::uint32_t vertex_offset, std::uint32_t vertex_count, std::uint32_t triangle_offset,
                    std::uint32_t triangle_count) {
  Meshlet m{};
  m.vertex_offset = vertex_offset;
  m.vertex_count = vertex_count;
  m.triangle_offset = triangle_offset;
  m.triangle_count = triangle_count;
  return m;
}

// A page file written byte by byte, independently of the reader.
struct TestFile {
  char magic[4] = {'K', 'G', 'P', 'G'};
  std::uint32_t version = 2;
  std::uint32_t flags = 0;
  std::uint32_t strides[4] = {48, 48, 16, 8};
  std::uint32_t compression = 0;
  std::optional<std::uint32_t> dependency_count;
  std::optional<std::uint64_t> root_size;
  std::vector<TestPage> pages;
  std::vector<std::uint32_t> dependencies;
  std::vector<Meshlet> meshlets;
  std::vector<std::uint32_t> links;
  std::vector<std::uint32_t> words;

  std::uint32_t RawSize(const TestPage& p) const {
    return p.raw_size.value_or(p.page_vertices * ((flags & 1) != 0 ? 24 : 16) + (p.vertex_refs + p.triangle_words) * 4);
  }

  std::vector<std::byte> Bytes() const {
    std::vector<std::byte> out(64);
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    auto put64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(out.data() + at, &v, 8); };
    auto append = [&](const void* data, std::size_t size) {
      const auto* b = static_cast<const std::byte*>(data);
      out.insert(out.end(), b, b + size);
    };
    std::memcpy(out.data(), magic, 4);
    put32(4, version);
    put32(8, static_cast<std::uint32_t>(pages.size()));
    put32(12, static_cast<std::uint32_t>(meshlets.size()));
    put32(16, dependency_count.value_or(static_cast<std::uint32_t>(dependencies.size())));
    put32(20, flags);
    for (int i = 0; i < 4; ++i) put32(32 + 4 * i, strides[i]);
    put32(48, compression);
    const std::size_t entries_at = out.size();
    out.resize(out.size() + 48 * pages.size());
    append(dependencies.data(), dependencies.size() * 4);
    append(links.data(), links.size() * 4);
    append(words.data(), words.size() * 4);
    out.resize((out.size() + 15) / 16 * 16);
    append(meshlets.data(), meshlets.size() * sizeof(Meshlet));
    for (std::size_t i = 0; i < meshlets.size(); ++i) {
      MeshletLod lod{};
      lod.self_error = static_cast<float>(i);
      append(&lod, sizeof lod);
    }
    const std::uint64_t root = root_size.value_or(out.size());
    put64(24, root);
    std::uint64_t next = out.size();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const TestPage& p = pages[i];
      const std::size_t at = entries_at + 48 * i;
      const std::uint32_t raw = RawSize(p);
      put64(at, p.offset.value_or(next));
      put32(at + 8, raw);
      put32(at + 12, p.first_meshlet);
      put32(at + 16, p.meshlet_span);
      put32(at + 20, p.vertex_refs);
      put32(at + 24, p.triangle_words);
      put32(at + 28, p.page_vertices);
      put32(at + 32, p.first_dependency);
      put32(at + 36, p.dependency_span);
      put32(at + 40, p.stored_size.value_or(raw));
      next += raw;
    }
    return out;
  }
};

// Page 0: two meshlets sharing four vertices; page 1: one meshlet, depending on page 0.
TestFile ValidFile() {
  TestFile f;
  f.meshlets = {PageMeshlet(0, 3, 0, 1), PageMeshlet(3, 3, 1, 1), PageMeshlet(0, 3, 0, 1)};
  f.links = {kNoPage, 1, 0};
  f.dependencies = {0};
  TestPage first;
  first.meshlet_span = 2;
  first.vertex_refs = 6;
  first.triangle_words = 2;
  first.page_vertices = 4;
  TestPage second;
  second.first_meshlet = 2;
  second.meshlet_span = 1;
  second.vertex_refs = 3;
  second.triangle_words = 1;
  second.page_vertices = 3;
  second.dependency_span = 1;
  f.pages = {first, second};
  return f;
}

TEST(PageFile, ReadsTheRootSection) {
  TestFile file = ValidFile();
  file.flags = kPageFlagAttributes | kPageFlagMeshletWords;
  file.words = {7, 8, 9};
  file.compression = 1;
  file.pages[1].stored_size = 10;
  const std::vector<std::byte> bytes = file.Bytes();
  const ReadResult<PageRoot> read = ReadPageRoot(bytes);
  ASSERT_TRUE(read.ok()) << read.error;
  const PageRoot& root = read.value;
  EXPECT_TRUE(root.has_attributes);
  EXPECT_EQ(root.compression, 1U);
  EXPECT_EQ(root.root_size, bytes.size());
  EXPECT_EQ(root.meshlet_words, (std::vector<std::uint32_t>{7, 8, 9}));
  EXPECT_EQ(root.meshlet_links, file.links);
  ASSERT_EQ(root.meshlets.size(), 3U);
  EXPECT_EQ(root.meshlets[1].vertex_offset, 3U);
  EXPECT_EQ(root.meshlet_lods[2].self_error, 2.0F);
  ASSERT_EQ(root.pages.size(), 2U);
  EXPECT_EQ(root.pages[0].raw_size, 4U * 24 + 8 * 4);
  EXPECT_EQ(root.pages[0].offset, bytes.size());
  EXPECT_EQ(root.pages[1].offset, bytes.size() + root.pages[0].raw_size);
  EXPECT_EQ(root.pages[1].stored_size, 10U);
  EXPECT_EQ(root.pages[1].dependencies, (std::vector<std::uint32_t>{0}));

  const ReadResult<PageFileHeader> header = ReadPageFileHeader(std::span(bytes).first(64));
  ASSERT_TRUE(header.ok()) << header.error;
  EXPECT_EQ(header.value.root_size, bytes.size());
  EXPECT_EQ(header.value.meshlet_count, 3U);
}

TEST(PageFile, RefusesBrokenRootSections) {
  struct Case {
    const char* name;
    std::function<void(TestFile&)> edit;
    const char* error;  // null: accepted
  };
  const auto big_meshlet = [](std::uint32_t vertices, std::uint32_t triangles) {
    return [vertices, triangles](TestFile& f) {
      f.meshlets[2].vertex_count = vertices;
      f.meshlets[2].triangle_count = triangles;
      f.pages[1].vertex_refs = vertices;
      f.pages[1].triangle_words = triangles;
    };
  };
  const Case cases[] = {
      {"magic", [](TestFile& f) { f.magic[3] = 'X'; }, "page file: no KGPG magic"},
      {"version 3", [](TestFile& f) { f.version = 3; }, "page file: version 3, expected 2"},
      {"vertex stride", [](TestFile& f) { f.strides[2] = 32; }, "page file: record stride 2 is 32, expected 16"},
      {"compression 2", [](TestFile& f) { f.compression = 2; }, "page file: unknown compression 2"},
      {"root size 0", [](TestFile& f) { f.root_size = 0; }, "page file: empty root section"},
      {"root size past the bytes", [](TestFile& f) { f.root_size = 100000; },
       "page file: root section of 100000 bytes, only 464 given"},
      {"root too small for its arrays", [](TestFile& f) { f.root_size = 463; },
       "page file: the root section needs 464 bytes, it has 463"},
      {"huge dependency count", [](TestFile& f) { f.dependency_count = 0xFFFFFFFF; },
       "page file: the root section needs 17179869648 bytes, it has 464"},
      {"raw page stored smaller", [](TestFile& f) { f.pages[0].stored_size = 95; },
       "page file: page 0 stores 95 bytes of a raw page of 96"},
      {"compressed page stores nothing",
       [](TestFile& f) {
         f.compression = 1;
         f.pages[1].stored_size = 0;
       },
       "page file: page 1 stores no bytes"},
      {"page inside the root", [](TestFile& f) { f.pages[1].offset = 463; },
       "page file: page 1 starts at 463, inside the root section of 464 bytes"},
      {"meshlets past the count", [](TestFile& f) { f.pages[1].meshlet_span = 2; },
       "page file: page 1 meshlets 2+2 run past 3"},
      {"meshlet span wraps 32 bits", [](TestFile& f) { f.pages[1].meshlet_span = 0xFFFFFFFF; },
       "page file: page 1 meshlets 2+4294967295 run past 3"},
      {"dependency span wraps 32 bits",
       [](TestFile& f) {
         f.pages[1].first_dependency = 1;
         f.pages[1].dependency_span = 0xFFFFFFFF;
       },
       "page file: page 1 dependencies 1+4294967295 run past 1"},
      {"raw size disagrees", [](TestFile& f) { f.pages[1].raw_size = 60; },
       "page file: page 1 raw size is 60, its contents need 64"},
      {"depends on itself", [](TestFile& f) { f.dependencies = {1}; },
       "page file: page 1 depends on page 1, not an earlier page"},
      {"first page with a dependency",
       [](TestFile& f) {
         f.pages[0].dependency_span = 1;
         f.pages[1].dependency_span = 0;
       },
       "page file: page 0 depends on page 0, not an earlier page"},
      {"64 vertices and 124 triangles", big_meshlet(64, 124), nullptr},
      {"65 vertices", big_meshlet(65, 1), "page file: page 1 meshlet 2 has 65 vertices and 1 triangles"},
      {"125 triangles", big_meshlet(3, 125), "page file: page 1 meshlet 2 has 3 vertices and 125 triangles"},
      {"meshlet past the vertex lists", [](TestFile& f) { f.meshlets[1].vertex_offset = 4; },
       "page file: page 0 meshlet 1 lies outside the page's vertex lists or triangles"},
      {"meshlet past the triangles", [](TestFile& f) { f.meshlets[2].triangle_offset = 0xFFFFFFFF; },
       "page file: page 1 meshlet 2 lies outside the page's vertex lists or triangles"},
      {"link to no page", [](TestFile& f) { f.links[1] = 2; }, "page file: meshlet 1 links to page 2 of 2"},
      {"no pages",
       [](TestFile& f) {
         f.pages.clear();
         f.meshlets.clear();
         f.links.clear();
         f.dependencies.clear();
       },
       "page file: no pages"},
  };
  for (const Case& c : cases) {
    TestFile file = ValidFile();
    c.edit(file);
    const std::vector<std::byte> bytes = file.Bytes();
    const ReadResult<PageRoot> read = ReadPageRoot(bytes);
    EXPECT_EQ(read.error, c.error == nullptr ? "" : c.error) << c.name;
    if (c.error != nullptr) {
      EXPECT_TRUE(read.value.pages.empty() && read.value.meshlets.empty()) << c.name;
    }
  }

  const std::vector<std::byte> whole = ValidFile().Bytes();
  EXPECT_EQ(ReadPageRoot(std::span(whole).first(63)).error, "page file: 63 bytes, shorter than the header");
}

TEST(PageFile, CorruptedRootsNeverYieldUnsafePages) {
  TestFile file = ValidFile();
  file.flags = kPageFlagAttributes | kPageFlagMeshletWords;
  file.words = {1, 2, 3};
  const std::vector<std::byte> bytes = file.Bytes();
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const std::byte flip : {std::byte{0x01}, std::byte{0x40}, std::byte{0xFF}}) {
      std::vector<std::byte> corrupted = bytes;
      corrupted[at] ^= flip;
      const ReadResult<PageRoot> root = ReadPageRoot(corrupted);
      if (!root.ok()) {
        EXPECT_TRUE(root.value.pages.empty()) << at;
        continue;
      }
      for (std::uint32_t p = 0; p < root.value.pages.size(); ++p) {
        const PageRecord& page = root.value.pages[p];
        ASSERT_LE(std::uint64_t{page.first_meshlet} + page.meshlet_span, root.value.meshlets.size()) << at;
        for (const std::uint32_t dependency : page.dependencies) ASSERT_LT(dependency, p) << at;
        // A page of zeros the size the root promises: views stay inside it.
        ASSERT_LE(page.raw_size, 1U << 20) << at;
        std::vector<std::uint64_t> storage((page.raw_size + 15) / 8 + 2, 0);
        auto* aligned = reinterpret_cast<std::byte*>(storage.data());
        aligned += (16 - reinterpret_cast<std::uintptr_t>(aligned) % 16) % 16;
        const ReadResult<PageParts> view = PageView(root.value, p, {aligned, page.raw_size});
        if (view.ok()) {
          EXPECT_EQ(view.value.vertices.size(), page.page_vertices) << at;
          EXPECT_EQ(view.value.triangle_words.size(), page.triangle_words) << at;
        }
      }
    }
  }
}

// Page 0's decoded bytes as the file would hold them, in 16-byte aligned storage.
struct LoadedPage {
  alignas(16) std::byte storage[256] = {};
  std::size_t size = 0;

  explicit LoadedPage(bool attributes, std::vector<std::uint32_t> refs, std::vector<std::uint32_t> triangles) {
    std::byte* at = storage;
    for (std::uint32_t v = 0; v < 4; ++v) {
      const MeshVertex vertex{{static_cast<float>(v), 0, 0}, 0};
      std::memcpy(at, &vertex, sizeof vertex);
      at += sizeof vertex;
    }
    if (attributes) {
      for (std::int16_t v = 0; v < 4; ++v) {
        const MeshVertexAttr attribute{{v, 0, 0, 32767}};
        std::memcpy(at, &attribute, sizeof attribute);
        at += sizeof attribute;
      }
    }
    std::memcpy(at, refs.data(), refs.size() * 4);
    at += refs.size() * 4;
    std::memcpy(at, triangles.data(), triangles.size() * 4);
    at += triangles.size() * 4;
    size = static_cast<std::size_t>(at - storage);
  }
  std::span<const std::byte> Bytes() const { return {storage, size}; }
};

TEST(PageFile, ViewsALoadedPage) {
  const std::vector<std::uint32_t> refs = {0, 1, 2, 1, 3, 2};
  const std::vector<std::uint32_t> triangles = {TriangleWord(0, 1, 2), TriangleWord(2, 1, 0)};
  for (const bool attributes : {false, true}) {
    TestFile file = ValidFile();
    if (attributes) file.flags = kPageFlagAttributes;
    const ReadResult<PageRoot> root = ReadPageRoot(file.Bytes());
    ASSERT_TRUE(root.ok()) << root.error;
    const LoadedPage page(attributes, refs, triangles);
    ASSERT_EQ(page.size, root.value.pages[0].raw_size);
    const ReadResult<PageParts> view = PageView(root.value, 0, page.Bytes());
    ASSERT_TRUE(view.ok()) << view.error;
    ASSERT_EQ(view.value.vertices.size(), 4U);
    EXPECT_EQ(view.value.vertices[3].position[0], 3.0F);
    ASSERT_EQ(view.value.attributes.size(), attributes ? 4U : 0U);
    if (attributes) {
      EXPECT_EQ(view.value.attributes[2].tangent[0], 2);
    }
    EXPECT_EQ(std::vector<std::uint32_t>(view.value.vertex_refs.begin(), view.value.vertex_refs.end()), refs);
    EXPECT_EQ(std::vector<std::uint32_t>(view.value.triangle_words.begin(), view.value.triangle_words.end()),
              triangles);
  }
}

TEST(PageFile, RefusesBadPages) {
  const ReadResult<PageRoot> root = ReadPageRoot(ValidFile().Bytes());
  ASSERT_TRUE(root.ok()) << root.error;
  const std::vector<std::uint32_t> refs = {0, 1, 2, 1, 3, 2};
  const std::vector<std::uint32_t> triangles = {TriangleWord(0, 1, 2), TriangleWord(2, 1, 0)};
  const LoadedPage good(false, refs, triangles);
  const LoadedPage bad_ref(false, {0, 1, 2, 1, 4, 2}, triangles);
  const LoadedPage bad_corner(false, refs, {TriangleWord(0, 1, 2), TriangleWord(3, 1, 0)});

  struct Case {
    const char* name;
    std::uint32_t page;
    std::span<const std::byte> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"page past the table", 2, good.Bytes(), "page file: page 2 of 2"},
      {"short", 0, good.Bytes().first(95), "page file: page 0 has 95 of its 96 bytes"},
      {"8 but not 16 aligned", 0, {good.storage + 8, good.size}, "page file: page 0 is not 16-byte aligned in memory"},
      {"vertex ref past the page", 0, bad_ref.Bytes(), "page file: page 0 vertex entry 4 names vertex 4 of 4"},
      {"triangle corner past its meshlet", 0, bad_corner.Bytes(),
       "page file: page 0 meshlet 1 triangle 0 uses vertex 3 of 3"},
  };
  for (const Case& c : cases) {
    const ReadResult<PageParts> view = PageView(root.value, c.page, c.bytes);
    EXPECT_EQ(view.error, c.error) << c.name;
    EXPECT_TRUE(view.value.vertices.empty()) << c.name;
  }
}

TEST(PageFile, ReadRequestsFollowTheCompression) {
  for (const std::uint32_t compression : {0U, 1U}) {
    TestFile file = ValidFile();
    file.compression = compression;
    if (compression == 1) file.pages[1].stored_size = 40;
    const ReadResult<PageRoot> root = ReadPageRoot(file.Bytes());
    ASSERT_TRUE(root.ok()) << root.error;
    alignas(16) std::byte page[64];
    const ReadResult<io::Request> request = PageReadRequest(root.value, 1, 7, page);
    ASSERT_TRUE(request.ok()) << request.error;
    EXPECT_EQ(request.value.file, 7U);
    EXPECT_EQ(request.value.offset, 464U + 96U);  // after the root and page 0
    EXPECT_EQ(request.value.dst, page);
    if (compression == 1) {
      EXPECT_EQ(request.value.size, 40U);
      EXPECT_EQ(request.value.encoding, static_cast<std::uint8_t>(io::Encoding::Zstd));
      EXPECT_EQ(request.value.decoded_size, 64U);
    } else {
      EXPECT_EQ(request.value.size, 64U);
      EXPECT_EQ(request.value.encoding, static_cast<std::uint8_t>(io::Encoding::Raw));
    }
    EXPECT_EQ(PageReadRequest(root.value, 2, 7, page).error, "page file: page 2 of 2");
  }
}

}  // namespace
}  // namespace kemlin::assets
