#include "tools/embed/embed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/embed/testdata/raw_embedded.h"

namespace kemlin::embed {
namespace {

TEST(EmbedNames, IdentifiersAndNamespaces) {
  struct Case {
    std::string text;
    bool identifier;
    bool name_space;
  };
  const Case cases[] = {
      {"sample_default", true, true}, {"_x9", true, true},     {"9x", false, false},
      {"", false, false},             {"a-b", false, false},   {"kemlin::embed", false, true},
      {"kemlin::", false, false},     {"::kemlin", false, false}, {"a::::b", false, false},
      {"a:b", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIdentifier(c.text), c.identifier) << c.text;
    EXPECT_EQ(IsNamespace(c.text), c.name_space) << c.text;
  }
}

TEST(EmbedRender, SourceDeclaresWhatTheHeaderPromises) {
  const std::vector<Entry> entries = {{"one", "a.bin", {1, 2, 255}}, {"none", "b.bin", {}}};
  const std::string header = RenderHeader("x::y", entries);
  const std::string source = RenderSource("x::y", "p/q_embedded.h", entries);
  EXPECT_NE(header.find("namespace x::y {"), std::string::npos);
  EXPECT_NE(header.find("std::span<const std::byte> one();"), std::string::npos);
  EXPECT_NE(header.find("std::span<const std::byte> none();"), std::string::npos);
  EXPECT_NE(source.find("#include \"p/q_embedded.h\""), std::string::npos);
  EXPECT_NE(source.find("k_one[4] = {\n1,2,255,\n0};"), std::string::npos);
  EXPECT_NE(source.find("k_none[1] = {\n0};"), std::string::npos);
  EXPECT_NE(source.find("k_none), 0u}"), std::string::npos);
}

// A long list (a shader set has dozens of blobs) renders: the text's room is sized once,
// not grown from its capacity per entry.
TEST(EmbedRender, ManyEntriesRenderInOneBuffer) {
  std::vector<Entry> entries;
  for (int i = 0; i < 64; ++i) entries.push_back({"blob" + std::to_string(i), "b.spv", std::vector<unsigned char>(1000, 7)});
  const std::string source = RenderSource("x", "p/q_embedded.h", entries);
  EXPECT_NE(source.find("k_blob63[1001]"), std::string::npos);
  EXPECT_LT(source.size(), 64u * (4000u + 256u) + 256u);
}

// The arrays compiled from real files at build time hold exactly the files' bytes.
TEST(EmbedRoundTrip, BytesSizeAndAlignment) {
  const auto bytes = testdata::all_bytes();
  ASSERT_EQ(bytes.size(), 256u * 3 + 1);
  for (std::size_t i = 0; i < 256 * 3; ++i) {
    ASSERT_EQ(static_cast<unsigned>(bytes[i]), i % 256) << i;
  }
  EXPECT_EQ(static_cast<unsigned>(bytes.back()), 7u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 16, 0u);

  const auto empty = testdata::empty();
  EXPECT_TRUE(empty.empty());
  ASSERT_NE(empty.data(), nullptr);
  // Embedded data is always followed by a NUL so text can be read as a C string.
  EXPECT_EQ(static_cast<unsigned>(*empty.data()), 0u);
}

}  // namespace
}  // namespace kemlin::embed
