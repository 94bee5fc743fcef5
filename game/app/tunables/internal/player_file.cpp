#include "game/app/tunables/internal/player_file.h"

#include <nlohmann/json.hpp>

#include "engine/crash/api/paths.h"
#include "engine/datareload/api/reloader.h"
#include "engine/log/api/log.h"
#include "engine/text/api/text_file.h"

namespace kemlin::app {

std::string LocalTunablesPath() {
  const std::string root = datareload::BuildWorkspaceDirectory();
  if (root.empty()) return {};
  return root + "/tunables.local.json";
}

std::string PlayerFilePath(bool headless, bool replay, bool measured) {
  if (headless || replay || measured) return {};
  if (std::string local = LocalTunablesPath(); !local.empty()) return local;
  const std::u16string folder = crash::UserDataPath();
  if (folder.empty()) return {};
  return crash::WideToUtf8(folder) + "/player.json";
}

std::vector<std::string> LoadSaved(const std::string& path) {
  std::vector<std::string> entries;
  if (path.empty()) return entries;
  const std::optional<std::string> text = text::ReadTextFile(path);
  if (!text) return entries;
  const nlohmann::json object = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false,
                                                      /*ignore_comments=*/false);
  if (!object.is_object()) {
    KEMLIN_LOG_WARNING("{}: not a JSON object of path: value; ignored", path);
    return entries;
  }
  for (const auto& [name, value] : object.items()) {
    if (value.is_string()) entries.push_back(name + "=" + value.get<std::string>());
  }
  KEMLIN_LOG_INFO("tune: {} saved values from {}", entries.size(), path);
  return entries;
}

}  // namespace kemlin::app
