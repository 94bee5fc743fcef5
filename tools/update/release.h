#pragma once
// A channel's releases as its signed targets describe them, the rollout offer and `check`.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "tools/update/error.h"
#include "tools/update/events.h"
#include "tools/update/options.h"

namespace kemlin::update {

struct Rollout {
  std::optional<double> percent;
  std::string salt;
};

struct Patch {
  std::string from;
  std::string sha256;
  std::int64_t size = 0;
  std::string format;
};

// A target's custom object; member names match without regard to case.
struct Custom {
  std::string version;
  std::optional<Rollout> rollout;
  std::string caibx;
  std::string group;
  bool code = false;
  std::optional<Patch> patch;
};

struct Release {
  std::string version;
  std::optional<Rollout> rollout;  // only on "next"
  nlohmann::json files = nlohmann::json::object();  // target name ("files/...") -> metadata
};

// "next" and, when the channel has one, "previous".
using Releases = std::map<std::string, Release>;

Custom customOf(const nlohmann::json& targetMeta);

// From the "targets" member of trusted targets metadata.
std::variant<Releases, Error> releasesFromTargets(const nlohmann::json& targets);

// SHA-256(id + salt), first 8 bytes big-endian, modulo 10000.
std::uint64_t rolloutBucket(const std::string& installId, const std::string& salt);

struct Offer {
  std::string version;
  double percent = 100;
};
Offer offer(const Releases& releases, const std::string& installId);

// A bad offered version gives way to a sound previous release, else to the current one.
std::string withoutBad(const std::string& offered, const Releases& releases,
                       const std::set<std::string>& bad, const std::string& current);

using ReleaseSource = std::function<std::variant<Releases, Error>(const Opts&)>;

// The command `check`, with the releases taken from `source`.
Status check(const Opts& opts, EventWriter& events, const ReleaseSource& source);

}  // namespace kemlin::update
