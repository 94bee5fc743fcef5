#include "engine/render/pass/api/declaration.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace kemlin::render::pass {
namespace {

static_assert(std::is_trivially_copyable_v<Declaration>);

struct Seen {
  std::string_view name;
  Usage usage;
  std::uint8_t optional;
};

void ExpectList(std::uint32_t id, std::initializer_list<Seen> expected) {
  const auto entries = AccessLists::Entries(id);
  ASSERT_EQ(entries.size(), expected.size());
  std::size_t i = 0;
  for (const Seen& e : expected) {
    EXPECT_EQ(entries[i].name, e.name) << i;
    EXPECT_EQ(entries[i].usage, e.usage) << i;
    EXPECT_EQ(entries[i].optional, e.optional) << i;
    ++i;
  }
}

TEST(Declaration, DefaultsAndUsageStates) {
  const Declaration declaration;
  EXPECT_EQ(declaration.stage, 1);
  EXPECT_EQ(declaration.reads | declaration.writes | declaration.textures | declaration.buffers,
            0u);
  struct Case {
    Usage usage;
    std::uint32_t state;
  };
  for (const Case& c :
       {Case{Usage::kRead, 0x40}, Case{Usage::kWrite, 0x80}, Case{Usage::kPixelRead, 0x60},
        Case{Usage::kIndirectRead, 0x10}, Case{Usage::kCopyRead, 0x2000},
        Case{Usage::kCopyWrite, 0x1000}, Case{Usage::kRenderTarget, 0x100},
        Case{Usage::kDepthRead, 0x400}, Case{Usage::kDepthWrite, 0x200},
        Case{Usage::kConstantRead, 0x2}, Case{static_cast<Usage>(10), 0}}) {
    EXPECT_EQ(UsageState(c.usage), c.state) << static_cast<int>(c.usage);
  }
}

TEST(Declaration, DeclarationsBuiltAlikeAreEqual) {
  Declaration a;
  Declaration b;
  for (Declaration* d : {&a, &b}) {
    d->Read("Depth", Usage::kDepthRead, false);
    d->Read("Shadow", Usage::kRead, true);
    d->Write("Color", Usage::kRenderTarget, false);
  }
  EXPECT_EQ(a, b);
  ExpectList(a.reads, {{"Depth", Usage::kDepthRead, 0}, {"Shadow", Usage::kRead, 1}});
  // Duplicates are kept as declared.
  b.Read("Depth", Usage::kDepthRead, false);
  EXPECT_NE(a.reads, b.reads);
}

TEST(Declaration, AccessSkipsWhatThePassCreates) {
  Declaration declaration;
  TextureLists::Append(declaration.textures, {.name = "Made"});
  BufferLists::Append(declaration.buffers, {.name = "Counts", .byte_size = 64});
  for (bool write : {false, true}) {
    declaration.Access("Made", write);
    declaration.Access("Counts", write);
  }
  declaration.Access("", true);
  EXPECT_EQ(declaration.reads, 0u);
  EXPECT_EQ(declaration.writes, 0u);
}

TEST(Declaration, ReadThenWriteBecomesOneWrite) {
  Declaration read_first;
  read_first.Read("X", Usage::kRead, true);
  read_first.Access("X", true);
  EXPECT_EQ(read_first.reads, 0u);
  ExpectList(read_first.writes, {{"X", Usage::kWrite, 1}});

  Declaration write_first;
  write_first.Access("X", true);
  write_first.Access("X", false);
  EXPECT_EQ(write_first.reads, 0u);
  ExpectList(write_first.writes, {{"X", Usage::kWrite, 0}});

  Declaration reread;
  reread.Access("Y", false);
  reread.Access("Y", false);
  ExpectList(reread.reads, {{"Y", Usage::kRead, 0}});
}

TEST(Declaration, RasterReadsArePixelReads) {
  Declaration declaration;
  declaration.raster = 1;
  declaration.Access("GBuffer", false);
  ExpectList(declaration.reads, {{"GBuffer", Usage::kPixelRead, 0}});
}

TEST(Declaration, CreationListsCompareEveryField) {
  const TextureCreate plain{.name = "T", .width = 8, .height = 8};
  TextureCreate kept = plain;
  kept.persistent = 1;
  EXPECT_NE(TextureLists::Intern(std::span(&plain, 1)), TextureLists::Intern(std::span(&kept, 1)));
  TextureCreate same = plain;
  EXPECT_EQ(TextureLists::Intern(std::span(&plain, 1)), TextureLists::Intern(std::span(&same, 1)));
  const BufferCreate a{.name = "B", .byte_size = 16};
  const BufferCreate b{.name = "B", .byte_size = 16, .stride = 8};
  EXPECT_NE(BufferLists::Intern(std::span(&a, 1)), BufferLists::Intern(std::span(&b, 1)));
}

TEST(Declaration, RecordCallbacksAreLookedUpByHandle) {
  int calls = 0;
  RecordCallback callback = [&calls](Recorder&) { ++calls; };
  const SlotHandle handle = AddRecordCallback(std::move(callback));
  EXPECT_FALSE(static_cast<bool>(callback));
  const Record record{handle};
  ASSERT_NE(GetRecordCallback(record.callback), nullptr);
  RecordCallbacks().Erase(handle);
  EXPECT_EQ(GetRecordCallback(record.callback), nullptr);
  EXPECT_EQ(GetRecordCallback({}), nullptr);
}

}  // namespace
}  // namespace kemlin::render::pass
