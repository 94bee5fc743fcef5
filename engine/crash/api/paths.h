#pragma once

// Where the program and the per-user data live. No crash-reporting state; several
// modules use these.

#include <string>
#include <string_view>

namespace kemlin::crash {

// Full path of the running program (from /proc/self/exe), empty on failure.
std::u16string ExePathW();
// The value of LOCALAPPDATA, empty when unset or empty.
std::u16string LocalAppDataDir();
// LocalAppDataDir joined with "KemlinData", empty when LocalAppDataDir is empty. The
// folder is not created.
std::u16string UserDataPath();

std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// The program's folder (UTF-8, no trailing separator), empty when the program path is
// unknown.
std::string ProgramFolder();

}  // namespace kemlin::crash
