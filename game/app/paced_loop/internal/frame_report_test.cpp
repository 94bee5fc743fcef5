#include "game/app/paced_loop/internal/frame_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "game/app/paced_loop/internal/test_envelopes.h"

namespace kemlin::app {
namespace {

bool Failing(std::uint8_t*, std::size_t) {
  return false;
}
// Writes its bytes, then reports a short read: nothing of it may leak into the identifier.
bool ShortRead(std::uint8_t* out, std::size_t count) {
  std::memset(out, 0xAB, count);
  return false;
}
bool AllOnes(std::uint8_t* out, std::size_t count) {
  std::memset(out, 0xFF, count);
  return true;
}
bool AllZeros(std::uint8_t* out, std::size_t count) {
  std::memset(out, 0x00, count);
  return true;
}
bool Counting(std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(0x10 * i + i);
  return true;
}

TEST(SessionId, VersionAndVariantBitsOverTheDrawnBytes) {
  struct Case {
    RandomBytes source;
    const char* id;
  };
  const Case cases[] = {
      {&Failing, "00000000-0000-0000-0000-000000000000"},
      {&ShortRead, "00000000-0000-0000-0000-000000000000"},
      {&AllOnes, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {&AllZeros, "00000000-0000-4000-8000-000000000000"},
      {&Counting, "00112233-4455-4677-8899-aabbccddeeff"},
  };
  for (const Case& c : cases) EXPECT_EQ(DrawSessionId(c.source), c.id);
}

TEST(SessionId, SystemIdentifiersAreFreshVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = NewFrameReport({}).session;
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(NewFrameReport("given").session, "given");
}

TEST(FrameReport, FramesFallInTheirBuckets) {
  struct Case {
    double ms;
    std::size_t bucket;
  };
  const Case cases[] = {{0.0, 0},   {8.5, 0},   {8.83, 0},  {8.84, 1},  {9.0, 1},   {16.9, 2},
                        {17.2, 3},  {20.5, 3},  {25.5, 4},  {33.0, 5},  {50.0, 6},  {50.6, 7},
                        {100.0, 7}, {100.5, 7}, {100.6, 8}, {101.0, 8}, {5000.0, 8}};
  for (const Case& c : cases) EXPECT_EQ(FrameBucket(c.ms / 1000.0), c.bucket) << c.ms << " ms";
}

TEST(FrameReport, FlushSendsNonEmptyBucketsAndZeroesThem) {
  test::EnvelopeCapture capture;
  FrameReport report = NewFrameReport("session-one");
  FlushFrameReport(report);
  EXPECT_TRUE(capture.counters.empty()) << "an empty report sends nothing";

  for (double ms : {8.5, 8.5, 9.0, 100.0, 101.0, 101.0, 101.0}) CountFrame(report, ms / 1000.0);
  FlushFrameReport(report);
  std::map<std::string, std::int64_t> sent;
  for (const test::SentCounter& counter : capture.counters) {
    EXPECT_EQ(counter.name, "frames");
    EXPECT_EQ(counter.session, "session-one");
    sent[counter.le] += counter.value;
  }
  const std::map<std::string, std::int64_t> expected = {
      {"8.33", 2}, {"11.11", 1}, {"100", 1}, {"inf", 3}};
  EXPECT_EQ(sent, expected);
  for (std::int64_t count : report.counts) EXPECT_EQ(count, 0);

  capture.counters.clear();
  FlushFrameReport(report);
  EXPECT_TRUE(capture.counters.empty()) << "the flush zeroed the counters";
}

TEST(FrameReport, WithoutReportingTheCountersAreZeroedAllTheSame) {
  ASSERT_FALSE(crash::Started());
  FrameReport report = NewFrameReport("session-two");
  CountFrame(report, 0.016);
  CountFrame(report, 0.2);
  FlushFrameReport(report);
  for (std::int64_t count : report.counts) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace kemlin::app
