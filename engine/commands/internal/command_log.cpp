#include "engine/commands/api/command_log.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kemlin::commands {

std::uint16_t RegisterType(CommandLog& log, std::string_view name, std::size_t payload_size) {
  if (name.empty() || payload_size > kPayloadBytes) return 0;
  for (std::size_t i = 1; i < log.names.size(); ++i) {
    if (log.names[i] == name) {
      return log.payload_sizes[i] == payload_size ? static_cast<std::uint16_t>(i) : 0;
    }
  }
  // Ids are 16-bit; a registry that is full refuses further names.
  if (log.names.size() > std::numeric_limits<std::uint16_t>::max()) return 0;
  log.names.emplace_back(name);
  log.payload_sizes.push_back(static_cast<std::uint16_t>(payload_size));
  return static_cast<std::uint16_t>(log.names.size() - 1);
}

std::uint16_t FindType(const CommandLog& log, std::string_view name) {
  if (name.empty()) return 0;
  for (std::size_t i = 1; i < log.names.size(); ++i) {
    if (log.names[i] == name) return static_cast<std::uint16_t>(i);
  }
  return 0;
}

bool Post(CommandLog& log, std::uint16_t type, const ecs::StableId& issuer,
          const std::uint8_t* payload, std::size_t payload_length) {
  if (type == 0 || type >= log.names.size() || issuer.IsNone()) return false;
  if (payload_length != log.payload_sizes[type]) return false;
  if (payload_length != 0 && payload == nullptr) return false;
  CommandRecord& record = log.pending.emplace_back();
  record.tick = log.tick;
  record.type = type;
  record.issuer = issuer;
  if (payload_length != 0) std::memcpy(record.payload, payload, payload_length);
  return true;
}

bool CommandLess(const CommandRecord& a, const CommandRecord& b) {
  if (a.tick != b.tick) return a.tick < b.tick;
  if (a.issuer.hi != b.issuer.hi) return a.issuer.hi < b.issuer.hi;
  if (a.issuer.lo != b.issuer.lo) return a.issuer.lo < b.issuer.lo;
  if (a.type != b.type) return a.type < b.type;
  if (a.aux != b.aux) return a.aux < b.aux;
  return std::memcmp(a.payload, b.payload, kPayloadBytes) < 0;
}

void SortCommands(std::span<CommandRecord> records) {
  std::sort(records.begin(), records.end(), CommandLess);
}

void Seal(CommandLog& log) {
  SortCommands(log.pending);
  if (log.record_history) log.history.insert(log.history.end(), log.pending.begin(), log.pending.end());
  log.pending.swap(log.sealed);
  log.pending.clear();
  ++log.tick;
}

}  // namespace kemlin::commands
