#pragma once
// Making a staged version current: `commit`, and the restart decision.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/update/error.h"
#include "tools/update/events.h"
#include "tools/update/options.h"

namespace kemlin::update {

// Both present, same length and same lowercase hex "sha256" (a missing hash reads as empty).
bool same(const nlohmann::json* a, const nlohmann::json* b);

// True when a code file changed or there was no installed version before.
bool restart(const std::optional<nlohmann::json>& oldFiles, const nlohmann::json& newFiles);

// Removes a folder so that no kill leaves it half deleted under its own name: it is first renamed
// to a hidden sibling (no version name, so never read as installed), then deleted.
void removeAside(const std::string& folder);

// The command `commit`.
Status commit(const Opts& opts, EventWriter& events);

}  // namespace kemlin::update
