#pragma once

// The frame-time report: a histogram of frame times in nine fixed buckets, sent as the
// counter metric "frames" (attributes "le", the bucket's label, and "frame.session") and
// zeroed on every flush.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kemlin::app {

inline constexpr std::size_t kFrameBuckets = 9;

// Upper bounds of the first eight buckets in milliseconds (120 to 10 frames per second);
// the last bucket has none.
inline constexpr std::array<double, kFrameBuckets - 1> kFrameBucketBoundsMs = {
    8.33, 11.11, 16.67, 20.0, 25.0, 33.33, 50.0, 100.0};
inline constexpr std::array<std::string_view, kFrameBuckets> kFrameBucketLabels = {
    "8.33", "11.11", "16.67", "20", "25", "33.33", "50", "100", "inf"};

struct FrameReport {
  std::string session;  // 36 characters
  std::array<std::int64_t, kFrameBuckets> counts{};
};

// Fills `count` bytes; false when the source failed or gave fewer.
using RandomBytes = bool (*)(std::uint8_t* out, std::size_t count);

// The system's cryptographic random bytes.
bool SystemRandomBytes(std::uint8_t* out, std::size_t count);

// A version-4 UUID of the standard variant from `source`, printed as lower-case hex in
// 8-4-4-4-12 groups; all zeros when the source fails.
std::string DrawSessionId(RandomBytes source);

// A report under `session`, or under a freshly drawn identifier when it is empty.
FrameReport NewFrameReport(std::string session);

// The bucket of a frame of `seconds`.
std::size_t FrameBucket(double seconds);
void CountFrame(FrameReport& report, double seconds);

// Sends every non-empty bucket and zeroes all counters, sent or not.
void FlushFrameReport(FrameReport& report);

}  // namespace kemlin::app
