#pragma once

// The client configuration built into the program (client.bin): the start values of a
// plain launch that other modules read.

#include <cstdint>
#include <optional>
#include <string>

namespace kemlin::app::startup {

struct ClientConfig {
  std::uint64_t seed = 0;
  std::string title;
  std::int32_t spawn_chunk_x = 0;  // the chunk the player starts in
  std::int32_t spawn_chunk_z = 0;
  std::int32_t spawn_height_cm = 50;  // how far above the ground the player starts
};

// The built-in configuration after verification; none when it does not verify.
std::optional<ClientConfig> ReadClientConfig();

}  // namespace kemlin::app::startup
