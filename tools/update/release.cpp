#include "tools/update/release.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "tools/update/root.h"

namespace kemlin::update {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The member named `name` without regard to case, or null.
const nlohmann::json* member(const nlohmann::json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  const nlohmann::json* found = nullptr;
  for (const auto& [key, value] : object.items()) {
    if (lower(key) == name) found = &value;
  }
  return found;
}

std::string textMember(const nlohmann::json& object, const std::string& name) {
  const nlohmann::json* value = member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<Rollout> rolloutOf(const nlohmann::json& custom) {
  const nlohmann::json* value = member(custom, "rollout");
  if (value == nullptr || !value->is_object()) return std::nullopt;
  Rollout rollout;
  const nlohmann::json* percent = member(*value, "percent");
  if (percent != nullptr && percent->is_number()) rollout.percent = percent->get<double>();
  rollout.salt = textMember(*value, "salt");
  return rollout;
}

}  // namespace

Custom customOf(const nlohmann::json& targetMeta) {
  Custom custom;
  const nlohmann::json* object = member(targetMeta, "custom");
  if (object == nullptr || !object->is_object()) return custom;
  custom.version = textMember(*object, "version");
  custom.rollout = rolloutOf(*object);
  custom.caibx = textMember(*object, "caibx");
  custom.group = textMember(*object, "group");
  const nlohmann::json* code = member(*object, "code");
  custom.code = code != nullptr && code->is_boolean() && code->get<bool>();
  const nlohmann::json* patch = member(*object, "patch");
  if (patch != nullptr && patch->is_object()) {
    Patch p;
    p.from = textMember(*patch, "from");
    p.sha256 = textMember(*patch, "sha256");
    const nlohmann::json* size = member(*patch, "size");
    if (size != nullptr && size->is_number_integer()) p.size = size->get<std::int64_t>();
    p.format = textMember(*patch, "format");
    custom.patch = p;
  }
  return custom;
}

std::variant<Releases, Error> releasesFromTargets(const nlohmann::json& targets) {
  Releases releases;
  if (targets.is_object()) {
    for (const auto& [name, meta] : targets.items()) {
      for (const auto& [key, prefix] :
           {std::pair<std::string, std::string>{"next", ""}, {"previous", "previous/"}}) {
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const bool isRelease = rest == "release.json";
        if (!isRelease && rest.rfind("files/", 0) != 0) continue;
        Release& release = releases[key];
        if (isRelease) {
          const Custom custom = customOf(meta);
          release.version = custom.version;
          if (key == "next") release.rollout = custom.rollout;
        } else {
          release.files[rest] = meta;
        }
      }
    }
  }
  const auto next = releases.find("next");
  if (next == releases.end() || next->second.version.empty()) {
    return makeError("tuf: targets have no release.json");
  }
  return releases;
}

std::uint64_t rolloutBucket(const std::string& installId, const std::string& salt) {
  const std::string text = installId + salt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return value % 10000;
}

Offer offer(const Releases& releases, const std::string& installId) {
  const Release& next = releases.at("next");
  Offer result{next.version, 100};
  std::string salt;
  if (next.rollout && next.rollout->percent) {
    result.percent = std::clamp(*next.rollout->percent, 0.0, 100.0);
    salt = next.rollout->salt;
  }
  const auto previous = releases.find("previous");
  if (previous != releases.end() && !previous->second.version.empty()) {
    const auto bucket = static_cast<double>(rolloutBucket(installId, salt));
    if (!(100 * result.percent > bucket)) result.version = previous->second.version;
  }
  return result;
}

std::string withoutBad(const std::string& offered, const Releases& releases,
                       const std::set<std::string>& bad, const std::string& current) {
  if (bad.count(offered) == 0) return offered;
  const auto previous = releases.find("previous");
  if (previous != releases.end() && !previous->second.version.empty() &&
      bad.count(previous->second.version) == 0) {
    return previous->second.version;
  }
  return current;
}

Status check(const Opts& opts, EventWriter& events, const ReleaseSource& source) {
  auto taken = source(opts);
  if (auto* error = std::get_if<Error>(&taken)) return *error;
  const Releases& releases = std::get<Releases>(taken);
  const std::string current = readCurrent(opts.root);
  const std::string id = installID(opts.data);
  const Offer offered = offer(releases, id);
  Event line{{"event", std::string("check")},
             {"install_id", id},
             {"current", current},
             {"complete", installed(opts.root, current).has_value()},
             {"next", releases.at("next").version},
             {"offer", withoutBad(offered.version, releases, badVersions(opts.root), current)},
             {"rollout_percent", offered.percent}};
  if (const auto previous = releases.find("previous"); previous != releases.end()) {
    line["previous"] = previous->second.version;
  }
  return events.write(line);
}

}  // namespace kemlin::update
