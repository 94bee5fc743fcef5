#include "tools/update/bsdiff/bsdiff.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "libs/testkit/api/testkit.h"
#include "tools/update/bsdiff/test_convert.h"

namespace kemlin::update::bsdiff {
namespace {

using testing::controlBytes;
using testing::convert;
using testing::put64;
using testing::Triple;
using testing::zstdFrame;

std::string patchOf(std::uint64_t newSize, std::string_view control, std::string_view diff,
                    std::string_view extra) {
  const std::string c = zstdFrame(control);
  const std::string d = zstdFrame(diff);
  std::string out = "KBSDIF01";
  put64(out, newSize);
  put64(out, c.size());
  put64(out, d.size());
  return out + c + d + zstdFrame(extra);
}

std::string patchOf(std::uint64_t newSize, const std::vector<Triple>& triples,
                    std::string_view diff, std::string_view extra) {
  return patchOf(newSize, controlBytes(triples), diff, extra);
}

std::string message(const std::variant<std::string, Error>& result) {
  const auto* error = std::get_if<Error>(&result);
  return error != nullptr ? error->message : std::string("ok");
}

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size)
    out.push_back(static_cast<char>(random() % 5 == 0 ? ' ' : 'a' + random() % 26));
  return out;
}

TEST(BsdiffApply, RebuildsFilesFromConvertedDebianPatchesLikeBspatch) {
  testkit::TempFolder folder;
  std::string text = noise(300000, 1);
  std::string edited = text;
  edited.insert(1000, "a new paragraph near the start ");
  edited.erase(150000, 7000);
  edited.replace(250000, 40, noise(40, 2));
  edited += noise(5000, 3);
  const std::string program = testkit::ReadFileBytes("/usr/bin/bsdiff");
  const std::string other = testkit::ReadFileBytes("/usr/bin/bspatch");
  ASSERT_FALSE(program.empty());
  ASSERT_FALSE(other.empty());
  const struct {
    const char* case_;
    std::string old, next;
  } pairs[] = {
      {"edited text", text, edited},
      {"one program into another", program, other},
      {"from almost nothing", "x", noise(2000, 4)},
      {"to almost nothing", noise(2000, 5), "y"},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.case_);
    const std::string oldPath = folder.Write("old", pair.old);
    const std::string newPath = folder.Write("new", pair.next);
    const std::string command = "bsdiff " + testkit::ShellQuote(oldPath) + " " +
                                testkit::ShellQuote(newPath) + " " +
                                testkit::ShellQuote(folder.File("patch"));
    ASSERT_EQ(std::system(command.c_str()), 0) << "bsdiff is needed (tools/setup/packages.txt)";
    const std::string patched = folder.File("bspatched");
    const std::string replay = "bspatch " + testkit::ShellQuote(oldPath) + " " +
                               testkit::ShellQuote(patched) + " " +
                               testkit::ShellQuote(folder.File("patch"));
    ASSERT_EQ(std::system(replay.c_str()), 0);
    const auto result = Apply(pair.old, convert(testkit::ReadFileBytes(folder.File("patch"))));
    ASSERT_EQ(message(result), "ok");
    EXPECT_TRUE(std::get<std::string>(result) == pair.next);
    EXPECT_TRUE(std::get<std::string>(result) == testkit::ReadFileBytes(patched));
  }
}

TEST(BsdiffApply, ReadsOldBytesOutsideTheFileAsZeroAndIgnoresTrailingData) {
  const std::string old = "ABCDEF";
  const std::int64_t minus3 = -3;
  const struct {
    const char* case_;
    std::uint64_t newSize;
    std::vector<Triple> triples;
    std::string diff, extra, want;
  } cases[] = {
      {"empty result reads no triple", 0, {}, "", "", ""},
      // Old positions -3..2: zeros, then A B C.
      {"negative old positions",
       6,
       {{0, 0, minus3}, {6, 0, 0}},
       std::string("\1\2\3\1\1\1", 6),
       "",
       std::string("\1\2\3BCD", 6)},
      {"past the old end",
       4,
       {{0, 0, 4}, {4, 0, 0}},
       std::string("\1\1\1\1", 4),
       "",
       std::string("FG\1\1", 4)},
      {"extra only, then the old end",
       5,
       {{0, 3, 0}, {2, 0, 0}},
       std::string("\0\0", 2),
       "xyz",
       "xyzAB"},
      {"moves only then work",
       2,
       {{0, 0, 2}, {0, 0, 1}, {2, 0, 0}},
       std::string("\0\0", 2),
       "",
       "DE"},
      {"trailing triples and data ignored",
       3,
       {{3, 0, 0}, {-5, -5, -5}},
       std::string("\0\0\0\7", 4),
       "zz",
       "ABC"},
      // The old position wraps around instead of overflowing, and then reads zeros.
      {"old position wraps",
       2,
       {{0, 0, std::numeric_limits<std::int64_t>::max()},
        {0, 0, std::numeric_limits<std::int64_t>::max()},
        {1, 0, 2},
        {1, 0, 0}},
       std::string("\5\5", 2),
       "",
       std::string("\5G", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_);
    const auto result = Apply(old, patchOf(c.newSize, c.triples, c.diff, c.extra));
    ASSERT_EQ(message(result), "ok");
    EXPECT_EQ(std::get<std::string>(result), c.want);
  }
}

TEST(BsdiffApply, RefusesBadPatchesWithTheirMessages) {
  const std::string old = "ABCDEF";
  const std::string good = patchOf(3, {{3, 0, 0}}, "\1\1\1", "");
  std::string shortControl = "KBSDIF01";
  put64(shortControl, 1);
  put64(shortControl, 1);
  put64(shortControl, 0);
  shortControl += "z";
  std::string topBit = good;
  topBit[23] = static_cast<char>(0x80);
  std::string diffPastEnd = good;
  diffPastEnd[24] = static_cast<char>(good.size());
  std::string tooLarge = "KBSDIF01";
  put64(tooLarge, (std::uint64_t{1} << 30) + 1);
  put64(tooLarge, 0);
  put64(tooLarge, 0);
  std::string largest = "KBSDIF01";
  put64(largest, std::uint64_t{1} << 30);
  put64(largest, 0);
  put64(largest, 0);
  std::string badExtra = good.substr(0, good.size() - 2);
  std::string badDiff = good;
  badDiff[24] = static_cast<char>(badDiff[24] - 1);  // the diff stream loses its last byte
  const struct {
    const char* case_;
    std::string patch, message;
  } cases[] = {
      {"short", "KBSDIF01", "bsdiff: not a patch"},
      {"magic", "KBSDIF02" + good.substr(8), "bsdiff: not a patch"},
      {"new size beyond 1 GiB", tooLarge, "bsdiff: corrupt header"},
      {"control length top bit", topBit, "bsdiff: corrupt header"},
      {"diff past the end", diffPastEnd, "bsdiff: corrupt header"},
      {"1 GiB passes the header", largest, "bsdiff: control: unexpected EOF"},
      {"control stream", shortControl, "bsdiff: stream 0: Unknown frame descriptor"},
      {"diff stream cut", badDiff, "bsdiff: stream 1: unexpected EOF"},
      {"extra stream cut", badExtra, "bsdiff: stream 2: unexpected EOF"},
      {"no triple", patchOf(1, std::vector<Triple>{}, "", ""), "bsdiff: control: unexpected EOF"},
      {"half a triple", patchOf(1, controlBytes({{1, 0, 0}}).substr(0, 20), "\0", ""),
       "bsdiff: control: unexpected EOF"},
      {"moves only", patchOf(1, {{0, 0, 1}, {0, 0, 1}}, "", ""), "bsdiff: control: unexpected EOF"},
      {"negative add", patchOf(1, {{-1, 0, 0}}, "", ""), "bsdiff: corrupt control"},
      {"negative copy", patchOf(1, {{0, -1, 0}}, "", "x"), "bsdiff: corrupt control"},
      {"add past the end", patchOf(2, {{3, 0, 0}}, "abc", ""), "bsdiff: corrupt control"},
      {"add beyond the diff", patchOf(4, {{3, 0, 0}}, "ab", "zz"), "bsdiff: corrupt control"},
      {"copy past the end", patchOf(2, {{1, 2, 0}}, "a", "zz"), "bsdiff: corrupt control"},
      {"copy beyond the extra", patchOf(3, {{1, 2, 0}}, "a", "z"), "bsdiff: corrupt control"},
      {"huge add", patchOf(3, {{std::numeric_limits<std::int64_t>::max(), 0, 0}}, "abc", ""),
       "bsdiff: corrupt control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_);
    EXPECT_EQ(message(Apply(old, c.patch)), c.message);
  }
}

TEST(BsdiffApply, CutOrFlippedPatchesFailCleanlyOrStillGiveTheirSize) {
  const std::string old = noise(4000, 7);
  std::string next = old;
  next.replace(100, 50, noise(50, 8));
  const std::string patch =
      patchOf(next.size(), {{100, 50, 50}, {static_cast<std::int64_t>(next.size() - 150), 0, 0}},
              std::string(next.size() - 50, '\0'), next.substr(100, 50));
  ASSERT_TRUE(std::get<std::string>(Apply(old, patch)) == next);
  for (std::size_t cut = 0; cut < patch.size(); ++cut) {
    EXPECT_TRUE(std::holds_alternative<Error>(Apply(old, patch.substr(0, cut)))) << cut;
  }
  for (std::size_t at = 0; at < patch.size(); ++at) {
    std::string flipped = patch;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x41);
    const auto result = Apply(old, flipped);
    if (const auto* bytes = std::get_if<std::string>(&result)) {
      std::uint64_t size = 0;
      for (int i = 7; i >= 0; --i)
        size = size << 8 | static_cast<unsigned char>(flipped[8 + static_cast<std::size_t>(i)]);
      EXPECT_EQ(bytes->size(), size) << at;
    }
  }
}

TEST(BsdiffDecompress, DecodesEveryFrameWithinItsLimits) {
  const std::string a = noise(100000, 9);
  const std::string b = noise(5000, 10);
  auto both = Decompress(zstdFrame(a) + zstdFrame(b));
  ASSERT_EQ(message(both), "ok");
  EXPECT_TRUE(std::get<std::string>(both) == a + b);
  EXPECT_EQ(message(Decompress("")), "ok");
  EXPECT_EQ(message(Decompress(zstdFrame(a).substr(0, 100))), "unexpected EOF");
  EXPECT_EQ(message(Decompress("nonsense")), "Unknown frame descriptor");

  // A frame that asks for a 256 MiB window: over Decompress's limit, within a patch stream's.
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 28);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  // Streamed with no size given, so the window stays as asked.
  std::string wide(ZSTD_compressBound(a.size()) + 1024, '\0');
  ZSTD_outBuffer out{wide.data(), wide.size(), 0};
  ZSTD_inBuffer in{a.data(), a.size(), 0};
  ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
  while (ZSTD_compressStream2(context, &out, &in, ZSTD_e_end) != 0) {
  }
  wide.resize(out.pos);
  ZSTD_freeCCtx(context);
  EXPECT_EQ(message(Decompress(wide)), "Frame requires too much memory for decoding");
  EXPECT_EQ(message(decodeAll(wide, DecodeOptions{})), "ok");

  DecodeOptions small;
  small.maxOutput = a.size() - 1;
  EXPECT_EQ(message(decodeAll(zstdFrame(a), small)), "decoded output exceeds 99999 bytes");
  small.maxOutput = a.size();
  EXPECT_EQ(message(decodeAll(zstdFrame(a), small)), "ok");
}

}  // namespace
}  // namespace kemlin::update::bsdiff
