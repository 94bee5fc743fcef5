#include "game/app/tools/api/bench_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kemlin::app::tools {
namespace {

std::vector<double> Repeat(double value, std::size_t n) { return std::vector<double>(n, value); }

TEST(SummarizeTest, SmallSeries) {
  const BenchSummary empty = Summarize({});
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.mean, 0.0);
  EXPECT_EQ(empty.max, 0.0);
  EXPECT_EQ(empty.hitches, 0u);

  const BenchSummary one = Summarize({5.0});
  EXPECT_EQ(one.count, 1u);
  for (double v : {one.mean, one.p50, one.p90, one.p95, one.p99, one.low1, one.max}) EXPECT_EQ(v, 5.0);
  EXPECT_EQ(one.hitches, 0u);

  const BenchSummary s = Summarize({10, 10, 30});
  EXPECT_EQ(s.count, 3u);
  EXPECT_DOUBLE_EQ(s.mean, 50.0 / 3.0);
  EXPECT_EQ(s.p50, 10.0);  // rank ceil(1.5) = 2
  for (double v : {s.p90, s.p95, s.p99, s.low1, s.max}) EXPECT_EQ(v, 30.0);
  EXPECT_EQ(s.hitches, 1u);
}

TEST(SummarizeTest, HitchesAgainstTheWindowMedian) {
  struct Case {
    const char* what;
    std::vector<double> series;
    std::uint64_t hitches;
  };
  auto with = [](std::vector<double> window, double last) {
    window.push_back(last);
    return window;
  };
  std::vector<double> mixed_15;  // 15 of 10 and 15 of 40, interleaved: median 40
  std::vector<double> mixed_16;  // 16 of 10 and 14 of 40: median 10
  for (int i = 0; i < 30; ++i) {
    mixed_15.push_back(i % 2 == 0 ? 10.0 : 40.0);
    mixed_16.push_back(i < 16 ? 10.0 : 40.0);
  }
  std::vector<double> old_then_mixed = Repeat(1.0, 20);  // only the last 30 count
  old_then_mixed.insert(old_then_mixed.end(), mixed_15.begin(), mixed_15.end());
  const Case cases[] = {
      {"not more than twice", with(Repeat(10, 5), 20.0), 0},
      {"more than twice and 8 above", with(Repeat(10, 5), 20.5), 1},
      {"only 7 above", with(Repeat(5, 5), 12.0), 0},
      {"median 40 of 15/15", with(mixed_15, 60.0), 0},
      {"median 10 of 16/14", with(mixed_16, 60.0), 1},
      {"older samples leave the window", with(old_then_mixed, 60.0), 0},
  };
  for (const Case& c : cases) {
    // Hitches inside the prefix are counted too; compare against the prefix alone.
    std::vector<double> prefix(c.series.begin(), c.series.end() - 1);
    const std::uint64_t before = Summarize(prefix).hitches;
    EXPECT_EQ(Summarize(c.series).hitches - before, c.hitches) << c.what;
  }
}

// The sliding window against a fresh sort of each window, over series with many equal and
// many distinct values.
TEST(SummarizeTest, HitchesMatchAFreshMedianPerSample) {
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (int round = 0; round < 4; ++round) {
    std::vector<double> series;
    for (int i = 0; i < 400; ++i) {
      series.push_back(round % 2 == 0 ? static_cast<double>(next() % 4) * 10.0 : static_cast<double>(next() % 1000) / 10.0);
    }
    std::uint64_t expected = 0;
    for (std::size_t i = 1; i < series.size(); ++i) {
      const std::size_t w = std::min<std::size_t>(i, 30);
      std::vector<double> window(series.begin() + static_cast<std::ptrdiff_t>(i - w),
                                 series.begin() + static_cast<std::ptrdiff_t>(i));
      std::sort(window.begin(), window.end());
      const double m = window[w / 2];
      if (series[i] > 2 * m && series[i] - m >= 8.0) ++expected;
    }
    EXPECT_EQ(Summarize(series).hitches, expected) << round;
    EXPECT_GT(expected, 0u) << round;
  }
}

TEST(SummarizeTest, RanksAndSlowShare) {
  std::vector<double> series;
  for (int i = 1234; i >= 1; --i) series.push_back(i);  // given in descending order
  const BenchSummary s = Summarize(series);
  EXPECT_EQ(s.p90, 1111.0);
  EXPECT_EQ(s.p50, 617.0);
  EXPECT_EQ(s.p99, 1222.0);
  EXPECT_EQ(s.max, 1234.0);
  EXPECT_EQ(NearestRank(0.9, 1234), 1111u);
  EXPECT_EQ(NearestRank(0.0, 10), 1u);

  std::vector<double> s150;
  for (int i = 0; i < 150; ++i) s150.push_back(i);
  EXPECT_EQ(Summarize(s150).low1, 149.0);
  std::vector<double> s250;
  for (int i = 0; i < 250; ++i) s250.push_back(i);
  EXPECT_EQ(Summarize(s250).low1, (249.0 + 248.0) / 2.0);
}

TEST(SummarizeTest, LeavesTheCallersSeriesAlone) {
  const std::vector<double> series = {3, 1, 2};
  Summarize(series);
  EXPECT_EQ(series, (std::vector<double>{3, 1, 2}));
}

TEST(FindLongFramesTest, ThresholdOrderAndLimit) {
  EXPECT_EQ(FindLongFrames({25.0, 10.0}, 6, {}).count, 0u);
  const LongFrames one = FindLongFrames({25.0, 25.001}, 6, {100, 101});
  ASSERT_EQ(one.count, 1u);
  EXPECT_EQ(one.worst[0].frame, 7u);
  EXPECT_EQ(one.worst[0].tick, 101u);
  EXPECT_EQ(one.worst[0].ms, 25.001);

  std::vector<double> frames;
  for (int i = 0; i < 12; ++i) frames.push_back(30.0 + (i % 3 == 0 ? 5.0 : 0.0));
  const std::vector<std::uint64_t> ticks = {1, 2, 3};  // shorter than the series
  const LongFrames many = FindLongFrames(frames, 6, ticks);
  EXPECT_EQ(many.count, 12u);
  ASSERT_EQ(many.worst.size(), 10u);
  // 35 ms at indices 0, 3, 6, 9 first, in frame order, then the 30 ms frames in order.
  const std::uint64_t expected[] = {6, 9, 12, 15, 7, 8, 10, 11, 13, 14};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(many.worst[i].frame, expected[i]) << i;
  EXPECT_EQ(many.worst[0].tick, 1u);
  EXPECT_EQ(many.worst[1].tick, 0u);  // index 3 is past the ticks
}

TEST(SegmentPeaksTest, MaxAndP99PerSegment) {
  std::vector<std::int32_t> segment;
  std::vector<std::map<std::string, double>> frames;
  for (int i = 0; i < 100; ++i) {
    segment.push_back(0);
    std::map<std::string, double> counters{{"zero", 0.0}};
    if (i == 40) counters["draws"] = 7.0;
    frames.push_back(counters);
  }
  segment.push_back(-1);  // outside every segment
  frames.push_back({{"draws", 1000.0}});
  segment.push_back(1);
  frames.push_back({{"draws", 3.0}, {"dispatches", 2.0}});
  segment.push_back(1);  // past the end of the counter maps
  std::map<std::string, double> counters{{"segment/b/draws/max", -1.0}, {"other", 5.0}};
  AddSegmentCounterPeaks({"a", "b", "empty"}, segment, frames, counters);
  const std::map<std::string, double> expected = {
      {"other", 5.0},
      {"segment/a/draws/max", 7.0},
      {"segment/a/draws/p99", 0.0},
      {"segment/b/dispatches/max", 2.0},
      {"segment/b/dispatches/p99", 2.0},
      {"segment/b/draws/max", 3.0},
      {"segment/b/draws/p99", 3.0},
  };
  EXPECT_EQ(counters, expected);
}

TEST(MedianCountTest, LowerMedian) {
  EXPECT_EQ(MedianCount({5, 1, 3, 2}), 2.0);
  EXPECT_EQ(MedianCount({4, 9, 1}), 4.0);
  EXPECT_EQ(MedianCount({-7}), -7.0);
  EXPECT_EQ(MedianCount({3, -2, 10, -5}), -2.0);
}

}  // namespace
}  // namespace kemlin::app::tools
