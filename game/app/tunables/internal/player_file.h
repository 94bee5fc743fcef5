#pragma once

// Where saved tunable values live for a run, and reading them back as path=value entries.

#include <string>
#include <vector>

namespace kemlin::app {

// "$BUILD_WORKSPACE_DIRECTORY/tunables.local.json", empty outside a source checkout (the
// variable unset or empty).
std::string LocalTunablesPath();

// The player file of a run: none for a headless, replay or measured run; the local file
// in a source checkout; else "player.json" in the per-user data folder, none when
// LOCALAPPDATA is unset or empty.
std::string PlayerFilePath(bool headless, bool replay, bool measured);

// The string members of a JSON object file as "path=value", in byte order of the names.
// A missing or unreadable file gives nothing; a file that is not a JSON object gives
// nothing and a warning. Never creates or changes the file.
std::vector<std::string> LoadSaved(const std::string& path);

}  // namespace kemlin::app
