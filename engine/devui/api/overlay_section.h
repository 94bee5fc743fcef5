#pragma once

// A singleton becomes a section of the developer overlay when its component entity carries
// this mark (found by its path, "::kemlin::devui::OverlaySectionType") and its record is
// exactly a 32-character title followed by a 512-character text, each read up to its
// first zero character.

namespace kemlin::devui {

struct OverlaySectionType {};

inline constexpr unsigned kOverlayTitleChars = 32;
inline constexpr unsigned kOverlayTextChars = 512;

}  // namespace kemlin::devui
