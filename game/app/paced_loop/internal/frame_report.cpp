#include "game/app/paced_loop/internal/frame_report.h"

#include <sys/random.h>

#include <cstdio>
#include <vector>

#include "engine/crash/api/metrics.h"

namespace kemlin::app {

bool SystemRandomBytes(std::uint8_t* out, std::size_t count) {
  return ::getrandom(out, count, 0) == static_cast<ssize_t>(count);
}

std::string DrawSessionId(RandomBytes source) {
  std::uint8_t bytes[16] = {};
  if (source != nullptr && source(bytes, sizeof bytes)) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  } else {
    // A partly filled buffer must not pass for an identifier.
    for (std::uint8_t& byte : bytes) byte = 0;
  }
  char text[37];
  std::snprintf(text, sizeof text,
                "%02hhx%02hhx%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx-"
                "%02hhx%02hhx-%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                bytes[15]);
  return std::string(text, 36);
}

FrameReport NewFrameReport(std::string session) {
  FrameReport report;
  report.session = session.empty() ? DrawSessionId(&SystemRandomBytes) : std::move(session);
  return report;
}

std::size_t FrameBucket(double seconds) {
  const double shifted_ms = seconds * 1000.0 - 0.5;
  std::size_t bucket = 0;
  for (const double bound : kFrameBucketBoundsMs) {
    if (bound < shifted_ms) ++bucket;
  }
  return bucket;
}

void CountFrame(FrameReport& report, double seconds) {
  ++report.counts[FrameBucket(seconds)];
}

void FlushFrameReport(FrameReport& report) {
  for (std::size_t bucket = 0; bucket < kFrameBuckets; ++bucket) {
    if (report.counts[bucket] == 0) continue;
    const std::vector<crash::MetricAttribute> attributes = {
        {"le", std::string(kFrameBucketLabels[bucket])}, {"frame.session", report.session}};
    crash::SendCounter("frames", report.counts[bucket], attributes);
  }
  report.counts.fill(0);
}

}  // namespace kemlin::app
