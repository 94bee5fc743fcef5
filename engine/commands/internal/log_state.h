#pragma once

// The part of the command log a snapshot keeps: the seal count and the records still
// waiting for the next seal. Type ids differ between runs (they follow registration
// order), so each record is stored with its type's name.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/commands/api/command_log.h"

namespace kemlin::commands {

// Name of the state block.
inline constexpr const char* kLogStateBlock = "kemlin::commands::CommandLog";

std::vector<std::uint8_t> EncodeLogState(const CommandLog& log);

// Reads bytes made by EncodeLogState, mapping names to `log`'s type ids. Empty text when
// it read them; else why not, with `tick` and `pending` untouched.
std::string DecodeLogState(std::span<const std::uint8_t> bytes, const CommandLog& log,
                           std::uint32_t& tick, std::vector<CommandRecord>& pending);

}  // namespace kemlin::commands
