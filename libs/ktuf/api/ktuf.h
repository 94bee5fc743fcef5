#pragma once
// A client of The Update Framework: keeps a repository's trusted metadata in a
// folder and moves it forward (root rotation, timestamp, snapshot, targets).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace ktuf {

struct Error {
  std::string message;
  int httpStatus = 0;  // set when a download was answered with an HTTP error status
};

// Fetches a metadata file by name ("timestamp.json", "3.snapshot.json"). It must
// fail once more than maxBytes arrive, without reading further.
using Fetcher = std::function<std::variant<std::string, Error>(const std::string& name,
                                                               std::size_t maxBytes)>;

struct Limits {
  int maxRootRotations = 256;
  std::size_t rootBytes = 512000;
  std::size_t timestampBytes = 16384;
  std::size_t snapshotBytes = 2000000;
  std::size_t targetsBytes = 5000000;
};

struct Config {
  std::string folder;       // the trusted copies live here
  std::string trustedRoot;  // used when the folder holds no root.json
  Fetcher fetch;
  Limits limits;
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// Refreshes the trusted metadata and returns the trusted targets' "signed" object.
// On failure the stored copies are the ones from before, except root versions
// that were verified before the failure.
std::variant<nlohmann::json, Error> refresh(const Config& config);

// Canonical JSON: sorted members, no white space, only '"' and '\' escaped; a
// fractional number as its shortest round-trip text. Fails on NaN and infinity.
std::optional<std::string> canonicalJson(const nlohmann::json& value);

// Parses metadata text as the outside input it is: JSON with a "signed" object
// and a "signatures" list. Returns nothing when it is not that shape.
std::optional<nlohmann::json> parseMetadata(std::string_view text);

}  // namespace ktuf
