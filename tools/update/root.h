#pragma once
// The install root (current, channel, pin, bad, versions/<v> with .complete,
// .healthy and .launches) and the per-user data folder (install-id).
// Only names matching the version pattern ever become folders of the root.
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/update/error.h"
#include "tools/update/events.h"
#include "tools/update/options.h"

namespace kemlin::update {

// Joins with "/"; the right side is a fixed name or a checked version name.
std::string joinPath(const std::string& left, const std::string& right);

std::string readCurrent(const std::string& root);
// Through current.tmp, flushed to disk before the rename.
Status writeCurrent(const std::string& root, const std::string& version);
// Through path + ".tmp" and a rename, without a flush.
Status writeFile(const std::string& path, const std::string& text);

// The version's file list from its .complete (a JSON object), or nothing.
std::optional<nlohmann::json> installed(const std::string& root, const std::string& version);
bool healthy(const std::string& root, const std::string& version);
long long launches(const std::string& root, const std::string& version);
std::set<std::string> badVersions(const std::string& root);

// True when version name a orders after b (1.10 after 1.9, 1.2.1 after 1.2).
bool newer(const std::string& a, const std::string& b);

// The newest installed version other than `avoid`; healthy ones only unless told.
std::string fallback(const std::string& root, const std::string& avoid, bool healthyOnly = true);

// Runs before every launch: counts unhealthy launches and falls back after two.
// Messages go to `err`; it never fails.
std::string guard(const std::string& root, const std::string& version, std::ostream& err);

std::string installID(const std::string& data);
std::string readPin(const std::string& root);

// The stored channel; moves the old single-set metadata layout to "dev".
std::string storedChannel(const std::string& root);
Status writeChannel(const std::string& root, const std::string& name);

// The command `rollback`.
Status rollback(const Opts& opts, EventWriter& events);

}  // namespace kemlin::update
