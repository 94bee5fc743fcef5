#include "tools/update/install.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "tools/update/release.h"
#include "tools/update/root.h"
#include "tools/update/step.h"
#include "tools/update/text.h"

namespace kemlin::update {

namespace fs = std::filesystem;

namespace {

std::string lowerSha256(const nlohmann::json& meta) {
  const auto hashes = meta.find("hashes");
  if (hashes == meta.end() || !hashes->is_object()) return {};
  const auto sha = hashes->find("sha256");
  if (sha == hashes->end() || !sha->is_string()) return {};
  std::string text = sha->get<std::string>();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

const nlohmann::json* entry(const std::optional<nlohmann::json>& files, const std::string& name) {
  if (!files || !files->is_object()) return nullptr;
  const auto it = files->find(name);
  return it == files->end() ? nullptr : &*it;
}

}  // namespace

bool same(const nlohmann::json* a, const nlohmann::json* b) {
  if (a == nullptr || b == nullptr || !a->is_object() || !b->is_object()) return false;
  const auto lengthA = a->find("length");
  const auto lengthB = b->find("length");
  if (lengthA == a->end() || lengthB == b->end() || *lengthA != *lengthB) return false;
  return lowerSha256(*a) == lowerSha256(*b);
}

bool restart(const std::optional<nlohmann::json>& oldFiles, const nlohmann::json& newFiles) {
  if (newFiles.is_object()) {
    for (const auto& [name, meta] : newFiles.items()) {
      if (customOf(meta).code && !same(entry(oldFiles, name), &meta)) return true;
    }
  }
  return !oldFiles.has_value();
}

void removeAside(const std::string& folder) {
  const fs::path path(folder);
  const fs::path aside = path.parent_path() / ("." + path.filename().string() + ".removing");
  std::error_code error;
  step("remove leftover");
  fs::remove_all(aside, error);  // left over from an interrupted removal
  step("rename aside");
  fs::rename(path, aside, error);
  if (error) {
    fs::remove_all(path, error);
    return;
  }
  step("remove aside");
  fs::remove_all(aside, error);
}

Status commit(const Opts& opts, EventWriter& events) {
  const std::string& version = opts.version;
  if (version.empty()) return makeError("commit needs --version");
  // The version becomes a folder name; nothing else can have been staged.
  if (!isVersionName(version)) return makeError("version " + version + " is not staged");
  const std::string versions = joinPath(opts.root, "versions");
  const std::string folder = joinPath(versions, version);
  if (!installed(opts.root, version)) {
    const std::string staged = joinPath(joinPath(opts.root, "staging"), version);
    std::error_code error;
    if (!fs::exists(joinPath(staged, ".complete"), error)) {
      return makeError("version " + version + " is not staged");
    }
    step("create versions");
    fs::create_directories(versions, error);
    if (fs::exists(folder, error)) removeAside(folder);
    step("move staged");
    fs::rename(staged, folder, error);
    if (error) return makeError("rename " + staged + ": " + error.message());
  }
  std::string previous = readCurrent(opts.root);
  if (!isVersionName(previous)) previous.clear();
  const std::optional<nlohmann::json> previousFiles =
      previous.empty() ? std::nullopt : installed(opts.root, previous);
  if (Status status = writeCurrent(opts.root, version)) return status;
  // Folders set aside by an interrupted removal go on every commit; other versions only when the
  // current one changes.
  std::vector<std::string> others;
  std::error_code error;
  for (fs::directory_iterator it(versions, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool aside = name.size() > 9 && name[0] == '.' && name.substr(name.size() - 9) == ".removing";
    if (aside || (version != previous && name != version && name != previous)) others.push_back(name);
  }
  for (const std::string& name : others) {
    const std::string path = joinPath(versions, name);
    if (name[0] == '.') {
      step("remove aside");
      fs::remove_all(path, error);
    } else {
      removeAside(path);
    }
  }
  const auto files = installed(opts.root, version);
  return events.write({{"event", std::string("committed")},
                       {"version", version},
                       {"restart", restart(previousFiles, files.value_or(nlohmann::json::object()))}});
}

}  // namespace kemlin::update
