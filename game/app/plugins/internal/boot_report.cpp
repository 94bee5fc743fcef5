#include "game/app/plugins/api/loader.h"

#include <algorithm>

namespace kemlin::plugin {
namespace {

constexpr std::size_t kMaxPackagePath = 185;
constexpr std::string_view kTagPrefix = "plugin:";

}  // namespace

PluginTag PluginTagName(std::string_view label) {
  std::string_view rest;
  const std::size_t slashes = label.size() >= 2 ? label.find("//") : std::string_view::npos;
  if (slashes != std::string_view::npos) rest = label.substr(slashes);
  if (rest.size() >= 2 && rest.substr(0, 2) == "//") rest.remove_prefix(2);
  rest = rest.substr(0, rest.find(':'));
  rest = rest.substr(0, kMaxPackagePath);

  PluginTag tag;
  std::copy(kTagPrefix.begin(), kTagPrefix.end(), tag.text);
  std::size_t length = kTagPrefix.size();
  for (char c : rest) tag.text[length++] = c == '/' ? '.' : c;
  tag.length = length;
  return tag;
}

std::string BootReportName(std::string_view label) {
  std::string_view rest = label;
  const std::size_t slashes = label.size() >= 2 ? label.find("//") : std::string_view::npos;
  if (slashes != std::string_view::npos) rest = label.substr(slashes + 2);
  if (rest.empty()) return {};
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::string(rest);
  const std::string_view before = rest.substr(0, colon);
  const std::string_view after = rest.substr(colon + 1);
  if (after == "plugin") return std::string(before);
  return std::string(before) + "+" + std::string(after);
}

std::vector<BootReportEntry> BuildBootReport(const std::vector<PluginStart>& plugins) {
  std::vector<BootReportEntry> entries;
  for (const PluginStart& record : plugins) {
    if (!record.imported) continue;
    entries.push_back({BootReportName(record.label), record.import_ms, record.boot_tasks, record.boot_task_ms,
                       record.heap_allocations, record.flecs_allocations});
  }
  return entries;
}

}  // namespace kemlin::plugin
