#include "tools/update/zucchini/zucchini.h"

#include <gtest/gtest.h>

#include "tools/update/zucchini/disassembler.h"
#include "tools/update/zucchini/mapper.h"
#include "tools/update/zucchini/test_patch.h"

namespace kemlin::update::zucchini {
namespace {

using testing::ElementSpec;
using testing::movingElement;
using testing::movingImage;
using testing::patchOf;

std::string message(const std::variant<std::string, Error>& result) {
  const auto* error = std::get_if<Error>(&result);
  return error != nullptr ? error->message : std::string("ok");
}

ElementSpec noOp(std::uint32_t oldOffset, std::uint32_t oldLength, std::uint32_t newOffset,
                 std::uint32_t newLength) {
  ElementSpec e;
  e.oldOffset = oldOffset;
  e.oldLength = oldLength;
  e.newOffset = newOffset;
  e.newLength = newLength;
  return e;
}

TEST(ZucchiniApply, RawElementsCopyAddAndFillFromExtraData) {
  const std::string old = "0123456789abcdefghij";
  // From extra data alone.
  ElementSpec whole = noOp(0, 20, 0, 5);
  whole.extra = "fresh";
  auto result = Apply(old, patchOf(old, "fresh", {whole}));
  ASSERT_EQ(message(result), "ok");
  EXPECT_EQ(std::get<std::string>(result), "fresh");

  // Two elements tiling the result: copies, gaps from extra data, raw deltas in copy space.
  const std::string next =
      "XX2345Y"
      "bcdf"
      "jihgz";
  ElementSpec first = noOp(0, 10, 0, 7);
  first.eqs = {{2, 2, 4}};
  first.extra = "XXY";
  ElementSpec second = noOp(10, 10, 7, 9);
  second.eqs = {{1, 0, 3}, {3, 3, 1}};  // "bcd", then "d" + 2 = "f"
  second.rawDeltas = {{3, 2}};
  second.extra = "jihgz";
  result = Apply(old, patchOf(old, next, {first, second}));
  ASSERT_EQ(message(result), "ok");
  EXPECT_EQ(std::get<std::string>(result), next);

  // A raw delta of 0xFF subtracts one from the first copied byte.
  ElementSpec minus = noOp(0, 20, 0, 3);
  minus.eqs = {{0, 0, 3}};
  minus.rawDeltas = {{0, 0xFF}};
  result = Apply(old, patchOf(old, "/12", {minus}));
  ASSERT_EQ(message(result), "ok");
  EXPECT_EQ(std::get<std::string>(result), "/12");
}

TEST(ZucchiniApply, RebuildsAnImageWhoseCodeAndDataMovedWithItsReferencesCorrected) {
  const std::string old = movingImage(false);
  const std::string next = movingImage(true);
  ASSERT_NE(old, next);
  const auto result = Apply(old, patchOf(old, next, {movingElement()}));
  ASSERT_EQ(message(result), "ok");
  EXPECT_EQ(testing::crc(std::get<std::string>(result)), testing::crc(next));
  EXPECT_TRUE(std::get<std::string>(result) == next);
}

TEST(ZucchiniApply, RefusesBadPatchesWithTheirMessages) {
  const std::string old = "0123456789";
  const std::string next = "01234";
  ElementSpec good = noOp(0, 10, 0, 5);
  good.eqs = {{0, 0, 5}};
  const std::string valid = patchOf(old, next, {good});
  ASSERT_EQ(message(Apply(old, valid)), "ok");
  const auto with = [&](auto change) {
    ElementSpec e = good;
    change(e);
    return patchOf(old, next, {e});
  };
  std::string version3 = valid;
  version3[4] = 3;
  std::string noCount = valid.substr(0, 24);
  std::string wrongCRC = valid;
  wrongCRC[20] = static_cast<char>(wrongCRC[20] ^ 1);
  std::string oldCRC = valid;
  oldCRC[12] = static_cast<char>(oldCRC[12] ^ 1);
  ElementSpec second = noOp(0, 10, 0, 5);
  second.extra = "01234";
  const std::string pe = movingImage(false);
  const std::string peNext = movingImage(true);
  const auto moving = [&](auto change) {
    ElementSpec e = movingElement();
    change(e);
    return patchOf(pe, peNext, {e});
  };
  const struct {
    const char* case_;
    std::string old, patch, message;
  } cases[] = {
      {"short", old, "Zucc" + std::string(19, '\0'), "zucchini: not a Zucchini patch"},
      {"magic", old, "Zuck" + valid.substr(4), "zucchini: not a Zucchini patch"},
      {"version", old, version3, "zucchini: patch version 3, want 2"},
      {"no element count", old, noCount, "zucchini: corrupt patch"},
      {"short element header", old, valid.substr(0, 28 + 21), "zucchini: corrupt patch"},
      {"element type", old, with([](ElementSpec& e) { e.type = "Elf\""; }),
       "zucchini: unsupported element type \"Elf\\\"\""},
      {"element version", old, with([](ElementSpec& e) { e.version = 2; }),
       "zucchini: element version 2"},
      {"empty old region", old, with([](ElementSpec& e) { e.oldLength = 0; }),
       "zucchini: corrupt patch"},
      {"source past the region", old, with([](ElementSpec& e) {
         e.eqs = {{6, 0, 5}};
       }),
       "zucchini: corrupt patch"},
      {"extra data one byte long, before the old file is read", old + "?",
       with([](ElementSpec& e) { e.extra = "x"; }), "zucchini: corrupt patch"},
      {"falling destination end", old, with([](ElementSpec& e) {
         e.eqs = {{0, 2, 3}, {0, 0, 2}};
         e.extra = "";
       }),
       "zucchini: corrupt patch"},
      {"pool tag 255", old, with([](ElementSpec& e) {
         e.rawPools = {{255, ""}};
       }),
       "zucchini: corrupt patch"},
      {"pool tag twice", old, with([](ElementSpec& e) {
         e.rawPools = {{1, ""}, {1, ""}};
       }),
       "zucchini: corrupt patch"},
      {"old region past the file", old, with([](ElementSpec& e) { e.oldOffset = 1; }),
       "zucchini: corrupt patch"},
      {"element not at the start", old, with([](ElementSpec& e) {
         e.newOffset = 1;
         e.newLength = 4;
         e.eqs = {{0, 0, 4}};
       }),
       "zucchini: corrupt patch"},
      {"gap at the end", old, patchOf(old, next + "!", {good}), "zucchini: corrupt patch"},
      {"bytes after the last element", old, valid + "!", "zucchini: corrupt patch"},
      {"old size", old + "!", valid, "zucchini: old file does not match the patch"},
      {"old checksum", old, oldCRC, "zucchini: old file does not match the patch"},
      {"overlapping destinations", old, with([](ElementSpec& e) {
         e.eqs = {{0, 0, 3}, {0, 2, 3}};
         e.extra = "";
       }),
       "zucchini: corrupt patch"},
      {"equivalence streams left over", old, with([](ElementSpec& e) { e.copyTail = "\x01"; }),
       "zucchini: trailing equivalence and extra_data"},
      {"raw delta past the copies", old, with([](ElementSpec& e) {
         e.rawDeltas = {{5, 1}};
       }),
       "zucchini: error reading equivalences"},
      {"raw delta streams after a zero diff", old, with([](ElementSpec& e) {
         e.rawDeltas = {{1, 0}, {2, 1}};
       }),
       "zucchini: trailing raw_delta"},
      {"raw skip without a diff", old, with([](ElementSpec& e) { e.rawSkipTail = "\x01"; }),
       "zucchini: trailing raw_delta"},
      {"reference deltas on raw bytes", old, with([](ElementSpec& e) { e.refDeltas = {0}; }),
       "zucchini: trailing reference_delta"},
      {"result checksum", old, wrongCRC, "zucchini: patched file does not match the patch"},
      {"not a PE image", old, with([](ElementSpec& e) { e.type = "Px86"; }),
       "zucchini: not a PE image of the patch's type"},
      {"x64 reading an x86 image", pe, moving([](ElementSpec& e) { e.type = "Px64"; }),
       "zucchini: not a PE image of the patch's type"},
      {"image shorter than its element", pe + "!",
       [&] {
         ElementSpec e = movingElement();
         e.oldLength = 0x801;
         std::string p = patchOf(pe + "!", peNext, {e});
         return p;
       }(),
       "zucchini: disassembler and element size mismatch"},
      {"reference deltas run short", pe, moving([](ElementSpec& e) { e.refDeltas.pop_back(); }),
       "zucchini: error reading reference_delta"},
      {"a key below 0", pe, moving([](ElementSpec& e) { e.refDeltas[4] = -2; }),
       "zucchini: invalid reference_delta"},
      {"a key past the targets", pe, moving([](ElementSpec& e) { e.refDeltas[7] = 5; }),
       "zucchini: invalid reference_delta"},
      {"reference deltas left over", pe, moving([](ElementSpec& e) { e.refDeltas.push_back(0); }),
       "zucchini: trailing reference_delta"},
      {"extra targets cut", pe, moving([](ElementSpec& e) {
         e.extraTargets.clear();
         e.rawPools = {{1, "\x80"}};
       }),
       "zucchini: trailing extra_targets"},
      {"a wrong key", pe, moving([](ElementSpec& e) { e.refDeltas[6] = 0; }),
       "zucchini: patched file does not match the patch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_);
    EXPECT_EQ(message(Apply(c.old, c.patch)), c.message);
  }
  EXPECT_EQ(message(Apply(old, patchOf(old, "01234", {second}))), "ok");
}

TEST(ZucchiniApply, CutOrFlippedPatchesFailCleanly) {
  const std::string old = movingImage(false);
  const std::string next = movingImage(true);
  const std::string patch = patchOf(old, next, {movingElement()});
  for (std::size_t cut = 0; cut < patch.size(); ++cut) {
    EXPECT_TRUE(std::holds_alternative<Error>(Apply(old, patch.substr(0, cut)))) << cut;
  }
  for (std::size_t at = 0; at < patch.size(); ++at) {
    for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
      std::string flipped = patch;
      flipped[at] = static_cast<char>(flipped[at] ^ mask);
      const auto result = Apply(old, flipped);
      if (const auto* bytes = std::get_if<std::string>(&result)) {
        EXPECT_EQ(testing::crc(*bytes), testing::crc(next)) << at;
      }
    }
  }
}

TEST(ZucchiniMapper, PrunesOverlapsInSource) {
  const struct {
    const char* case_;
    std::vector<Equivalence> in, out;
  } cases[] = {
      {"same source: the longer survives", {{10, 0, 5}, {10, 50, 8}}, {{10, 50, 8}}},
      {"same source and length: the smaller destination",
       {{10, 70, 5}, {10, 50, 5}},
       {{10, 50, 5}}},
      {"a longer one inside cuts the current short",
       {{0, 100, 10}, {4, 200, 20}},
       {{0, 100, 4}, {4, 200, 20}}},
      {"shorter ones lose their front", {{0, 100, 10}, {4, 200, 8}}, {{0, 100, 10}, {10, 206, 2}}},
      {"a chain jumps to the longer one",
       {{0, 0, 10}, {2, 20, 3}, {5, 40, 30}},
       {{0, 0, 5}, {5, 40, 30}}},
      {"contained ones vanish", {{0, 0, 10}, {3, 20, 2}}, {{0, 0, 10}}},
      {"disjoint ones stay", {{20, 0, 5}, {0, 9, 5}}, {{0, 9, 5}, {20, 0, 5}}},
      {"empty ones go", {{0, 0, 0}, {3, 3, 1}}, {{3, 3, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_);
    EXPECT_EQ(OffsetMapper(c.in, 100, 300).equivalences(), c.out);
  }
}

TEST(ZucchiniMapper, ProjectsOffsetsAndFindsNearestKeys) {
  const OffsetMapper mapper({{10, 100, 10}, {40, 20, 10}}, 60, 200);
  EXPECT_EQ(mapper.forwardProjectAll({0, 10, 19, 20, 45, 55}),
            (std::vector<std::uint32_t>{100, 109, 25}));
  const OffsetMapper invalid({{0, kInvalidOffset - 2, 5}}, 10, 0xFFFFFFFFu);
  EXPECT_EQ(invalid.forwardProjectAll({1, 2, 3}),
            (std::vector<std::uint32_t>{kInvalidOffset - 1, kInvalidOffset + 1}));
  const struct {
    std::uint32_t a, projected;
  } cases[] = {
      {12, 102},  // inside the first
      {5, 95},    // before every equivalence: the first
      {25, 115},  // between them, nearer to the first
      {30, 10},   // at equal distance the following one wins
      {45, 25},   // inside the second
      {59, 39},   // after the last
      {60, 200},  // fake offsets keep their distance past the new region
      {70, 210},
  };
  for (const auto& c : cases) EXPECT_EQ(mapper.extendedForwardProject(c.a), c.projected) << c.a;
  const OffsetMapper clamped({{10, 0, 5}}, 100, 50);
  EXPECT_EQ(clamped.extendedForwardProject(2), 0U);    // 2 - 10 + 0 below 0
  EXPECT_EQ(clamped.extendedForwardProject(90), 49U);  // past the new region's end
  EXPECT_EQ(OffsetMapper({}, 100, 50).extendedForwardProject(30), 0U);
  EXPECT_EQ(OffsetMapper({}, 100, kOffsetBound - 5).extendedForwardProject(110), kOffsetBound - 1);

  const std::vector<std::uint32_t> targets{10, 20, 30};
  EXPECT_EQ(nearestKey(targets, 0), 0U);
  EXPECT_EQ(nearestKey(targets, 15), 0U);  // halfway: the lower key
  EXPECT_EQ(nearestKey(targets, 16), 1U);
  EXPECT_EQ(nearestKey(targets, 20), 1U);
  EXPECT_EQ(nearestKey(targets, 99), 2U);
  EXPECT_EQ(nearestKey({}, 5), 0U);
}

TEST(ZucchiniDisassembler, NoOpCoversItsBytesAndOtherTypesHaveNone) {
  std::uint8_t bytes[7] = {};
  auto made = makeDisassembler(kTypeNoOp, bytes);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Disassembler>>(made));
  EXPECT_EQ(std::get<std::unique_ptr<Disassembler>>(made)->size(), 7U);
  EXPECT_TRUE(std::get<std::unique_ptr<Disassembler>>(made)->groups().empty());
  auto other = makeDisassembler(0x31666c45, bytes);
  ASSERT_TRUE(std::holds_alternative<Error>(other));
  EXPECT_EQ(std::get<Error>(other).message,
            "zucchini: no disassembler for element type 0x31666c45");
}

}  // namespace
}  // namespace kemlin::update::zucchini
