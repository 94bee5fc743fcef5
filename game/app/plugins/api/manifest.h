#pragma once

// The plugin manifest "KMPD": the check every reader runs before it reads a buffer, and
// the copy of its service lists that the wiring check works from.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kemlin::plugin {

struct Product;

// True when the buffer holds a well-formed manifest. Reports no reason: a manifest built
// into the program is either intact or not, and nothing caches the outcome.
bool CheckManifestBuffer(const std::uint8_t* bytes, std::size_t length);
bool CheckManifestBuffer(std::span<const std::byte> bytes);

struct WiringPlugin {
  std::string label;
  std::string module;
  std::vector<std::string> provides;
  std::vector<std::string> requires_;  // "requires" is a C++ keyword
  std::vector<std::string> optional;
};

struct WiringInput {
  std::vector<WiringPlugin> plugins;  // manifest order
  std::vector<std::string> host_provides;
};

// Both lists empty when the product's manifest fails the check.
WiringInput ReadWiringInput(const Product& product);

// One command-line option declaration with its declarer: "host" for the host's list,
// else the label of the plugin whose module configuration holds it.
struct OptionDeclaration {
  std::string name;   // without the leading "--"
  std::string value;  // the value's placeholder in the usage; empty for a switch
  std::string help;
  bool repeatable = false;
  std::string declarer;
};

// The host's declarations, then each plugin's in manifest order; none when the product's
// manifest fails the check.
std::vector<OptionDeclaration> ReadOptionDeclarations(const Product& product);

}  // namespace kemlin::plugin
