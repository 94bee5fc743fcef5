#include "engine/render/internal/frame_execution.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/log/api/log.h"

namespace kemlin::render {

std::string BuildLogText(const graph::BuildReport& report) {
  std::string text = "render graph:";
  for (std::size_t i = 0; i < report.passes.size(); ++i) {
    const std::string& name = report.passes[i];
    text += ' ';
    text += name;
    if (std::find(report.culled.begin(), report.culled.end(), name) != report.culled.end()) text += " (culled)";
    if (i < report.async.size() && report.async[i] != 0) text += " (async)";
  }
  for (const auto& [name, why] : report.skipped) text += " | " + name + " skipped: " + why;
  for (const auto& [name, why] : report.onGraphics) text += " | " + name + " on graphics: " + why;
  return text;
}

std::string TransientMemoryText(const graph::TransientStatistics& s, std::uint8_t tier) {
  static constexpr std::array<const char*, 4> kTiers = {"low", "medium", "high", "ultra"};
  constexpr double kMb = 1024.0 * 1024.0;
  const double saved = (static_cast<double>(s.withoutAliasingBytes) - static_cast<double>(s.heapBytes)) / kMb;
  std::array<char, 256> buffer{};
  std::snprintf(buffer.data(), buffer.size(),
                "transient memory: %.1f MB heap, %u resources (%.1f MB without aliasing, %.1f MB unshared, saved "
                "%.1f MB) | %u dedicated | quality %s",
                static_cast<double>(s.heapBytes) / kMb, s.acquisitions,
                static_cast<double>(s.withoutAliasingBytes) / kMb, static_cast<double>(s.unsharedBytes) / kMb, saved,
                s.dedicated, kTiers[std::min<std::size_t>(tier, 3)]);
  return buffer.data();
}

bool LogWhenNew(std::string& last, std::string text) {
  if (text == last) return false;
  KEMLIN_LOG_INFO("{}", text);
  last = std::move(text);
  return true;
}

}  // namespace kemlin::render
