#pragma once

// What the developer overlay shares with the snapshot tool: F5 and F9 presses noted while
// the overlay is shown, and the tool's status text that the overlay shows.

#include <string>

namespace kemlin::devui {

// Singleton at "::kemlin::devui::SnapshotKeys", registered by the overlay's module. The
// overlay sets the requests once per press and never clears them; the snapshot tool does.
struct SnapshotKeys {
  bool save = false;     // F5
  bool restore = false;  // F9
  std::string status;    // shown under "Snapshot (F5 save, F9 restore)"; "none saved" when empty
};

}  // namespace kemlin::devui
