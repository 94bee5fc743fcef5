#pragma once
// Errors as values: a full message (each layer prefixes its context, "tuf: ...")
// and a kind that survives the wrapping, so callers can tell a class of failure.
#include <optional>
#include <string>
#include <utility>

namespace kemlin::update {

struct Error {
  std::string message;
  std::string kind;  // empty, or a class such as "network_blocked"
};

// Empty when the operation succeeded.
using Status = std::optional<Error>;

inline Error makeError(std::string message, std::string kind = {}) {
  return Error{std::move(message), std::move(kind)};
}

// Adds context in front of the message and keeps the kind.
inline Error wrap(std::string_view context, Error inner) {
  inner.message = std::string(context) + ": " + inner.message;
  return inner;
}

}  // namespace kemlin::update
