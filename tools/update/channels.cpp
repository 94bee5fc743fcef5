#include "tools/update/channels.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "libs/ktuf/api/ktuf.h"
#include "tools/update/builtin_root.h"
#include "tools/update/install.h"
#include "tools/update/root.h"
#include "tools/update/signin.h"
#include "tools/update/text.h"

namespace kemlin::update {

namespace {

std::string builtInRoot() {
  const auto bytes = embedded::builtin_root();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A private channel refused with 401 or 403 tells the user how to get in.
std::string denied(const ktuf::Error& error, const std::string& channel) {
  if (isPublicChannel(channel) || (error.httpStatus != 401 && error.httpStatus != 403)) {
    return error.message;
  }
  return "channel " + channel +
         " is private: run `Kemlin.exe login` with a GitHub account that can see the kemlin "
         "repository (" + error.message + ")";
}

}  // namespace

bool isPublicChannel(const std::string& channel) {
  return channel == "stable" || channel == "beta";
}

std::variant<Releases, Error> refresh(const Opts& opts, const HttpSettings& http,
                                      const std::string& token) {
  if (!isChannelName(opts.channel)) return makeError("bad channel name " + quote(opts.channel));
  const std::string folder = joinPath(joinPath(opts.root, "tuf"), opts.channel);
  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return makeError("tuf: create " + folder + ": " + created.message());

  ktuf::Config config;
  config.folder = folder;
  config.trustedRoot = builtInRoot();
  if (config.trustedRoot.empty() && !std::filesystem::exists(joinPath(folder, "root.json"))) {
    return makeError("tuf: no trusted root for channel " + opts.channel +
                     " and none built into this launcher");
  }
  const std::string base = opts.depot + "/" + opts.channel + "/tuf/";
  const std::string requestToken = isPublicChannel(opts.channel) ? std::string() : token;
  config.fetch = [&](const std::string& name,
                     std::size_t maxBytes) -> std::variant<std::string, ktuf::Error> {
    const std::string url = base + name;
    HttpResult result = httpGet(url, maxBytes, http, authorizationFor(url, opts, requestToken));
    if (!result.error.empty()) return ktuf::Error{"GET " + name + ": " + result.error, 0};
    if (result.status != 200) {
      return ktuf::Error{"GET " + name + ": HTTP status " + std::to_string(result.status),
                         static_cast<int>(result.status)};
    }
    return std::move(result.body);
  };
  auto refreshed = ktuf::refresh(config);
  if (auto* error = std::get_if<ktuf::Error>(&refreshed)) {
    return makeError("tuf: " + denied(*error, opts.channel));
  }
  return releasesFromTargets(std::get<nlohmann::json>(refreshed).at("targets"));
}

std::vector<std::string> available(const Opts& opts, const HttpSettings& http,
                                   const std::string& token) {
  std::vector<std::string> names{"stable", "beta"};
  if (token.empty()) return names;
  const std::string url = origin(opts.depot) + "/channels";
  HttpSettings bounded = http;
  bounded.timeoutSeconds = 15;
  const HttpResult result = httpGet(url, 1 << 20, bounded, authorizationFor(url, opts, token));
  if (!result.error.empty() || result.status != 200) return names;
  nlohmann::json body = nlohmann::json::parse(result.body, nullptr, false);
  if (body.is_object()) {
    nlohmann::json list;
    for (const auto& [key, value] : body.items()) {
      std::string lowered = key;
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lowered == "channels") list = value;
    }
    body = list;
  }
  if (!body.is_array()) return names;
  for (const auto& item : body) {
    if (!item.is_string()) continue;
    const std::string name = item.get<std::string>();
    if (isChannelName(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

Status install(const Opts& opts, EventWriter& events, const ReleaseSource& source,
               const StoreSettings& store) {
  auto taken = source(opts);
  if (auto* error = std::get_if<Error>(&taken)) return *error;
  const Releases& releases = std::get<Releases>(taken);
  const auto next = releases.find("next");
  if (next == releases.end()) return makeError("no release to install");
  Opts chosen = opts;
  chosen.version = next->second.version;
  if (Status status = stage(chosen, events, [&](const Opts&) { return releases; }, store)) return status;
  return commit(chosen, events);
}

Status channelCommand(const Opts& opts, EventWriter& events, const HttpSettings& http,
                      const std::string& token, const StoreSettings& store) {
  const std::string pin = readPin(opts.root);
  if (opts.args.empty()) {
    Event line{{"event", std::string("channels")},
               {"current", opts.channel},
               {"available", available(opts, http, token)}};
    if (!pin.empty()) line["pinned"] = pin;
    return events.write(line);
  }
  const std::string& name = opts.args[0];
  if (!isChannelName(name)) return makeError("bad channel name " + quote(name));
  if (!pin.empty()) return makeError("pinned to " + pin + ": run `Kemlin.exe unpin` first");
  Opts switched = opts;
  switched.channel = name;
  auto refreshed = refresh(switched, http, token);
  if (auto* error = std::get_if<Error>(&refreshed)) return *error;
  if (Status status = writeChannel(opts.root, name)) return status;
  const std::string next = std::get<Releases>(refreshed).at("next").version;
  if (Status status = events.write({{"event", std::string("channel")},
                                    {"channel", name},
                                    {"next", next}})) {
    return status;
  }
  return install(switched, events, [&](const Opts&) { return refreshed; }, store);
}

}  // namespace kemlin::update
