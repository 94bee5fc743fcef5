#include "tools/update/zframes/zframes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <random>

namespace kemlin::update::zframes {
namespace {

struct Seg {
  std::uint64_t kind, size;
};

std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

std::string layout(const std::vector<Seg>& segments) {
  std::string out = varint(segments.size());
  for (const Seg& s : segments) out += varint(s.kind) + varint(s.size);
  return out;
}

// A file's frame as the release pipeline makes it: one-shot, checksum on.
std::string frame(std::string_view content, int level) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(content.size()), '\0');
  out.resize(ZSTD_compress2(context, out.data(), out.size(), content.data(), content.size()));
  ZSTD_freeCCtx(context);
  return out;
}

// The content stream: frames that use the old content as raw history, as `zstd --patch-from`.
std::string against(std::string_view content, std::string_view history, std::size_t frames = 1) {
  std::string out;
  const std::size_t step = frames > 1 ? content.size() / frames + 1 : content.size();
  for (std::size_t at = 0; at < content.size() || (at == 0 && out.empty()); at += step) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27);
    ZSTD_CCtx_refPrefix(context, history.data(), history.size());
    const std::string_view part = content.substr(at, step);
    std::string piece(ZSTD_compressBound(part.size()), '\0');
    piece.resize(ZSTD_compress2(context, piece.data(), piece.size(), part.data(), part.size()));
    ZSTD_freeCCtx(context);
    out += piece;
    if (content.empty()) break;
  }
  return out;
}

std::string text(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  static const char* const words[] = {"stone ", "river ", "oak ", "wind ",
                                      "ember ", "moss ",  "hill "};
  std::string out;
  while (out.size() < size) out += words[random() % 7];
  out.resize(size);
  return out;
}

std::string message(const std::variant<std::string, Error>& result) {
  const auto* error = std::get_if<Error>(&result);
  return error != nullptr ? error->message : std::string("ok");
}

class ZframesApply : public ::testing::Test {
 protected:
  std::shared_ptr<Encoder> enc = std::get<std::shared_ptr<Encoder>>(NewEncoder(0));
};

TEST_F(ZframesApply, CopiesUnchangedFramesAndReencodesChangedOnesToTheNewBytes) {
  const int level = 7;
  const std::string a = text(70000, 1), b = text(50000, 2), c = text(90000, 3);
  std::string b2 = b;
  b2.replace(1000, 30, "a changed sentence in frame b.");
  const std::string d = text(20000, 4);
  const std::string head = "HEAD0001", tail = "tail";
  const std::string oldFile = head + frame(a, level) + frame(b, level) + tail + frame(c, level);
  const std::string newFile = "HEAD0002" + frame(a, level) + frame(b2, level) + frame(c, level) +
                              frame(d, level) + frame("", level) + tail;
  const std::string oldContent = head + a + b + tail + c;
  const std::string newContent = "HEAD0002" + a + b2 + c + d + tail;
  const std::string oldLayout = layout({{0, head.size()},
                                        {1, frame(a, level).size()},
                                        {1, frame(b, level).size()},
                                        {0, tail.size()},
                                        {1, frame(c, level).size()}});
  const std::string newLayout = layout({{0, 8},
                                        {2, a.size()},
                                        {1, b2.size()},
                                        {2, c.size()},
                                        {1, d.size()},
                                        {1, 0},
                                        {0, tail.size()}});
  for (std::size_t frames : {1, 3}) {
    const std::string patch =
        "KZF1" + varint(level) + oldLayout + newLayout + against(newContent, oldContent, frames);
    const auto result = Apply(oldFile, patch, *enc);
    ASSERT_EQ(message(result), "ok");
    EXPECT_TRUE(std::get<std::string>(result) == newFile);
    // The content stream is small: the new content is mostly the old one.
    EXPECT_LT(patch.size(), newFile.size() / 5);
  }
}

TEST_F(ZframesApply, WholeRawFileNeedsNoFramesAndFirstOfTwoEqualFramesIsCopied) {
  const std::string raw = text(3000, 5);
  auto plain = Apply(
      "", "KZF1" + varint(3) + layout({}) + layout({{0, raw.size()}}) + against(raw, ""), *enc);
  ASSERT_EQ(message(plain), "ok");
  EXPECT_EQ(std::get<std::string>(plain), raw);

  // The same content compressed at two levels: a copy takes the first frame's bytes.
  const std::string content = text(5000, 6);
  const std::string first = frame(content, 1), second = frame(content, 19);
  ASSERT_NE(first, second);
  const std::string oldFile = first + second;
  const std::string oldLayout = layout({{1, first.size()}, {1, second.size()}});
  auto copied = Apply(oldFile,
                      "KZF1" + varint(19) + oldLayout + layout({{2, content.size()}}) +
                          against(content, content + content),
                      *enc);
  ASSERT_EQ(message(copied), "ok");
  EXPECT_EQ(std::get<std::string>(copied), first);
}

TEST_F(ZframesApply, RefusesBadPatchesWithTheirMessages) {
  const std::string content = text(4000, 7);
  const std::string f = frame(content, 3);
  const std::string oldFile = "raw!" + f;
  const std::string oldLayout = layout({{0, 4}, {1, f.size()}});
  const std::string good = "KZF1" + varint(3) + oldLayout;
  const std::string other = text(100, 8);
  const std::string tenBytes1 = std::string(9, '\x80') + '\x01';
  const std::string tenBytes2 = std::string(9, '\x80') + '\x02';
  const struct {
    const char* case_;
    std::string patch, message;
  } cases[] = {
      {"short", "KZF", "zframes: not a patch"},
      {"magic", "KZF2" + good.substr(4), "zframes: not a patch"},
      {"level 0", "KZF1" + varint(0), "zframes: corrupt level"},
      {"level 23", "KZF1" + varint(23), "zframes: corrupt level"},
      {"level cut", "KZF1\x83", "zframes: corrupt level"},
      {"level 22 passes",
       "KZF1" + varint(22) + oldLayout + layout({{0, 4}}) + against("raw!", "raw!" + content),
       "ok"},
      {"old count too large", "KZF1" + varint(3) + varint(0x400001) + layout({}),
       "zframes: corrupt header"},
      {"old segment cut", "KZF1" + varint(3) + varint(2) + varint(0) + varint(4) + varint(1),
       "zframes: corrupt header"},
      {"past the old end", "KZF1" + varint(3) + layout({{0, 4}, {1, f.size() + 1}}) + layout({}),
       "zframes: old layout does not fit the file"},
      {"short of the old end",
       "KZF1" + varint(3) + layout({{0, 4}, {1, f.size() - 1}}) + layout({}),
       "zframes: old frame: unexpected EOF"},
      {"raw short of the end",
       "KZF1" + varint(3) + layout({{0, 4}, {0, f.size() - 1}}) + layout({}),
       "zframes: old layout does not cover the file"},
      {"old kind", "KZF1" + varint(3) + layout({{2, 4}}) + layout({}),
       "zframes: corrupt old layout"},
      {"old frame", "KZF1" + varint(3) + layout({{1, 4}, {0, f.size()}}) + layout({}),
       "zframes: old frame: Unknown frame descriptor"},
      {"new count too large", good + varint(0x400001), "zframes: corrupt header"},
      {"new segment cut", good + varint(1) + varint(1), "zframes: corrupt header"},
      {"new kind", good + layout({{3, 1}}), "zframes: corrupt new layout"},
      {"new size", good + layout({{0, (1 << 30) + 1}}), "zframes: corrupt new layout"},
      {"new total", good + layout({{0, 1 << 29}, {1, 1 << 29}, {0, 1}}),
       "zframes: corrupt new layout"},
      {"ten-byte varint ending in 2", good + varint(1) + varint(0) + tenBytes2,
       "zframes: corrupt header"},
      {"ten-byte varint ending in 1", good + varint(1) + varint(0) + tenBytes1,
       "zframes: corrupt new layout"},
      {"content", good + layout({{0, 4}}) + "junk", "zframes: content: Unknown frame descriptor"},
      {"content one byte longer", good + layout({{0, 4}}) + against("raw!?", "raw!" + content),
       "zframes: content does not match the new layout"},
      {"copy of no old frame",
       good + layout({{2, other.size()}}) + against(other, "raw!" + content),
       "zframes: copied frame is not in the old file"},
      {"copy of a raw stretch", good + layout({{2, 4}}) + against("raw!", "raw!" + content),
       "zframes: copied frame is not in the old file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_);
    EXPECT_EQ(message(Apply(oldFile, c.patch, *enc)), c.message);
  }
}

TEST_F(ZframesApply, CutOrFlippedPatchesFailCleanly) {
  const std::string a = text(3000, 9), b = text(2000, 10);
  const std::string oldFile = "xx" + frame(a, 5) + frame(b, 5);
  std::string b2 = b;
  b2[10] = 'Q';
  const std::string patch =
      "KZF1" + varint(5) + layout({{0, 2}, {1, frame(a, 5).size()}, {1, frame(b, 5).size()}}) +
      layout({{0, 2}, {2, a.size()}, {1, b2.size()}}) + against("xx" + a + b2, "xx" + a + b);
  const auto whole = Apply(oldFile, patch, *enc);
  ASSERT_EQ(message(whole), "ok");
  EXPECT_TRUE(std::get<std::string>(whole) == "xx" + frame(a, 5) + frame(b2, 5));
  for (std::size_t cut = 0; cut < patch.size(); ++cut) {
    EXPECT_TRUE(std::holds_alternative<Error>(Apply(oldFile, patch.substr(0, cut), *enc))) << cut;
  }
  for (std::size_t at = 0; at < patch.size(); ++at) {
    std::string flipped = patch;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    const auto result = Apply(oldFile, flipped, *enc);
    if (const auto* error = std::get_if<Error>(&result)) {
      EXPECT_EQ(error->message.rfind("zframes: ", 0), 0U) << at;
    }
  }
}

TEST(ZframesEncoder, FramesMatchFreshOneShotCompressionInInputOrder) {
  auto made = NewEncoder(3);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<Encoder>>(made));
  Encoder& enc = *std::get<std::shared_ptr<Encoder>>(made);
  EXPECT_EQ(enc.workers(), 3);
  EXPECT_GE(std::get<std::shared_ptr<Encoder>>(NewEncoder(0))->workers(), 1);
  std::vector<std::string> sources;
  for (unsigned i = 0; i < 17; ++i) sources.push_back(text(1000 + 7919 * i, 20 + i));
  const std::vector<std::string_view> views(sources.begin(), sources.end());
  for (int level : {1, 3, 9, 19, 22}) {
    SCOPED_TRACE(level);
    // Twice: the second round runs on reused contexts and must not differ.
    for (int round = 0; round < 2; ++round) {
      auto frames = enc.EncodeAll(level, views);
      ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(frames));
      const auto& got = std::get<std::vector<std::string>>(frames);
      ASSERT_EQ(got.size(), sources.size());
      for (std::size_t i = 0; i < sources.size(); ++i)
        EXPECT_TRUE(got[i] == frame(sources[i], level)) << i;
    }
  }
  EXPECT_TRUE(std::get<std::vector<std::string>>(enc.EncodeAll(3, {})).empty());

  // An empty source is a valid empty frame with its checksum.
  const std::string empty = std::get<std::string>(enc.Encode(3, ""));
  EXPECT_EQ(ZSTD_getFrameContentSize(empty.data(), empty.size()), 0U);
  ZSTD_frameHeader header{};
  ASSERT_EQ(ZSTD_getFrameHeader(&header, empty.data(), empty.size()), 0U);
  EXPECT_EQ(header.checksumFlag, 1U);
  char nothing[1];
  EXPECT_EQ(ZSTD_decompress(nothing, sizeof nothing, empty.data(), empty.size()), 0U);
}

TEST(ZframesEncoder, OneFailedFrameFailsTheWholeBatch) {
  // 2 GiB that are never touched: too large for one frame.
  const std::size_t huge = std::size_t{1} << 31;
  void* memory =
      ::mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto enc = std::get<std::shared_ptr<Encoder>>(NewEncoder(4));
  const std::string small = text(10000, 30);
  const std::vector<std::string_view> sources{
      small, small, std::string_view(static_cast<const char*>(memory), huge), small};
  auto frames = enc->EncodeAll(5, sources);
  ASSERT_TRUE(std::holds_alternative<Error>(frames));
  EXPECT_EQ(std::get<Error>(frames).message, "zframes: frame too large");
  ::munmap(memory, huge);
  EXPECT_EQ(message(enc->Encode(5, small)).substr(0, 2), "ok");
  EXPECT_FALSE(enc->Close());
  EXPECT_EQ(message(enc->Encode(5, small)), "zframes: encoder closed");
}

}  // namespace
}  // namespace kemlin::update::zframes
