#pragma once

// The command line: which names exist comes from the selected product's manifest (the
// host's declarations and each plugin's), never from the parser. The host's own options
// fill the launch options; a plugin's options stay in Options::args for the plugin.

#include "game/app/api/options.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::plugin {
struct Product;
}  // namespace kemlin::plugin

namespace kemlin::app {

struct OptionRow {
  std::string name;         // without the leading "--"
  std::string placeholder;  // empty for a switch
  std::string help;
  bool repeatable = false;
  std::string declarer;  // "host" or the declaring plugin's label
};

// Fills `options` and `crash` from the arguments after the program path. On failure
// returns false with one message (no line feed) in `error`.
bool ParseCommandLine(std::span<const std::string> args, Options& options, CrashRequest& crash,
                      std::string& error);

// The option rows of a product: the host's, then each plugin's in manifest order. None
// when the manifest fails its check.
std::vector<OptionRow> CollectOptions(const plugin::Product& product);

// The message of the first malformed argument, or empty.
std::string CheckArguments(std::span<const std::string> args, const plugin::Product& product);

// The usage text, every line ended by a line feed.
std::string Usage(const plugin::Product& product);

}  // namespace kemlin::app
