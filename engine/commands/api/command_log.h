#pragma once

// The command log: systems post fixed-size command records during a tick and the log
// seals them once per tick into one list ordered by the records' own bytes, so the
// sealed list never depends on which poster ran first. Also the registry of command
// types (name, 16-bit id, payload size).
//
// Posters declare Writes on CommandLog, readers declare Reads; the declared access keeps
// them apart, so the log has no lock.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ecs/api/identity.h"

namespace kecs {
class world;
}

namespace kemlin::commands {

inline constexpr std::size_t kPayloadBytes = 32;

// Copied and compared as bytes: every byte belongs to a field, none is padding.
struct CommandRecord {
  std::uint32_t tick = 0;
  std::uint16_t type = 0;
  std::uint16_t aux = 0;
  ecs::StableId issuer;
  std::uint8_t payload[kPayloadBytes] = {};

  friend bool operator==(const CommandRecord&, const CommandRecord&) = default;
};
static_assert(sizeof(CommandRecord) == 56, "command records are 56 bytes without padding");

struct CommandLog {
  std::vector<std::string> names{std::string()};  // indexed by type id; 0 is "no type"
  std::vector<std::uint16_t> payload_sizes{0};
  std::vector<CommandRecord> pending;  // posted since the last seal, in posting order
  std::vector<CommandRecord> sealed;   // the last seal, in key order
  std::uint32_t tick = 0;              // seals since the log was created
  bool record_history = false;
  std::vector<CommandRecord> history;  // every record sealed while record_history was on
};

// The type's id; 0 when refused (empty name, payload over 32 bytes, the name already
// registered with another size). The same name and size again give the same id.
std::uint16_t RegisterType(CommandLog& log, std::string_view name, std::size_t payload_size);

// The id of the type with exactly this name, or 0.
std::uint16_t FindType(const CommandLog& log, std::string_view name);

// Appends one record stamped with the log's tick; false, with nothing appended, for an
// unregistered type, a payload of another length than the type's or a zero issuer.
bool Post(CommandLog& log, std::uint16_t type, const ecs::StableId& issuer,
          const std::uint8_t* payload, std::size_t payload_length);

// Whether a orders before b: tick, issuer hi, issuer lo, type, aux, then the payload
// bytes as unsigned bytes. The key covers every byte, so equal keys mean equal records.
bool CommandLess(const CommandRecord& a, const CommandRecord& b);

// Sorts the records into ascending key order.
void SortCommands(std::span<CommandRecord> records);

// Sorts pending, appends it to history when asked, makes it the sealed list and counts
// the seal. Reuses the previous sealed list's storage for the next pending list.
void Seal(CommandLog& log);

// Registers the CommandLog component (Derived singleton), sets the created log when the
// world has none and files the log's state block. The commands and control modules both
// call it, so whichever runs first creates the log. Idempotent.
void EnsureCommandLog(kecs::world& world);

}  // namespace kemlin::commands
