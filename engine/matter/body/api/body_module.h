#pragma once

// The free-bodies module: the command list through which other modules start, steer and
// release bodies, the read-only view of the bodies, the landing surface binding, and the
// module class that registers them with "BodyStep" and the state block.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/matter/body/api/free_body.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::matter::body {

struct BodyWorld;

inline constexpr const char* kBodyBlockName = "kemlin::matter::body::Store";

enum class BodyCommandKind : std::uint8_t { Draw = 0, Move = 1, Release = 2, Stop = 3, Pour = 4 };

struct BodyCommand {
  std::uint64_t key = 0;  // the owner, chosen by the writer; 0 owns nothing
  std::uint8_t kind = 0;  // BodyCommandKind
  std::array<double, 3> anchor{};      // Draw: first bead; Pour and Move of a stream: the rim
  std::array<double, 3> hold_point{};  // Draw: last bead; Move of any other body: hold point
  std::int64_t amount_mg = 0;          // Draw, Pour: in all
  std::uint32_t ticks = 0;             // Draw, Pour: over this many ticks; 0 counts as 1
  std::int16_t matter = -1;            // to draw; -1: whatever the source gives
  double tension_scale = 1.0;
  double hold_compliance = 0.0;        // Draw: m/N, 0 rigid
  std::array<double, 3> velocity{};    // Pour, Move of a stream: exit velocity at the rim
  std::uint16_t source_index = 0;      // Pour: ledger channel to take from; 0: "flow"
};

// Filled by other modules during a tick, emptied by the next "BodyStep".
struct BodyCommands {
  std::vector<BodyCommand> commands;
};

// The bodies for readers in the frame (the looks); null until the first "BodyStep".
struct BodyView {
  const BodyWorld* world = nullptr;
};

// What bodies land on; null: the tuning's floor. The binder owns the surface.
struct SurfaceRef {
  const Surface* surface = nullptr;
};

class Bodies {
 public:
  explicit Bodies(kecs::world& world);
};

}  // namespace kemlin::matter::body
