#pragma once

// A stable, random identifier of this installation, kept as one line in the per-user
// data folder ("<data folder>/install-id").

#include <string>
#include <string_view>

namespace kemlin::flags {

// A random version-4 UUID as 36 lower-case characters in groups of 8-4-4-4-12.
std::string NewInstallId();

// Whether `text` is exactly that form (what NewInstallId makes).
bool IsInstallId(std::string_view text);

// The identifier in the file's first line when it has that form; otherwise a new one,
// written to the file (through a temporary sibling renamed over it; a failed write is not
// reported and the next run makes another). An empty path writes nothing.
std::string ReadOrCreateInstallId(const std::string& path);

}  // namespace kemlin::flags
