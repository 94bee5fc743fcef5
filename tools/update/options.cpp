#include "tools/update/options.h"

#include <charconv>
#include <optional>

namespace kemlin::update {

namespace {

struct FlagInfo {
  const char* name;
  bool integer;
  const char* defaultText;
  const char* help;
};

constexpr FlagInfo kFlags[] = {
    {"channel", false, "", "release channel (default: <root>\\channel, else stable)"},
    {"data", false, "", "per-user data directory (install-id)"},
    {"depot", false, "", "depot URL (default: KEMLIN_DEPOT, else the release depot)"},
    {"root", false, "", "install directory (holds current, versions, tuf)"},
    {"version", false, "", "version to stage or commit (stage default: next)"},
    {"wait-pid", true, "0", "finish: wait for this process to exit first"},
};

void printUsage(const std::string& command, const Opts& defaults, std::ostream& err) {
  err << "Usage of " << command << ":\n";
  for (const FlagInfo& flag : kFlags) {
    err << "  -" << flag.name << (flag.integer ? " int" : " string") << "\n    \t" << flag.help;
    std::string shown = flag.defaultText;
    if (std::string_view(flag.name) == "root") shown = defaults.root;
    else if (std::string_view(flag.name) == "depot") shown = defaults.depot;
    else if (std::string_view(flag.name) == "data") shown = defaults.data;
    if (flag.integer) {
      if (shown != "0") err << " (default " << shown << ")";
    } else if (!shown.empty()) {
      err << " (default \"" << shown << "\")";
    }
    err << '\n';
  }
}

const FlagInfo* findFlag(std::string_view name) {
  for (const FlagInfo& flag : kFlags) {
    if (name == flag.name) return &flag;
  }
  return nullptr;
}

bool setFlag(const FlagInfo& flag, const std::string& value, Opts& opts) {
  const std::string_view name = flag.name;
  if (flag.integer) {
    std::int64_t parsed = 0;
    const char* end = value.data() + value.size();
    const auto result = std::from_chars(value.data(), end, parsed);
    if (value.empty() || result.ec != std::errc() || result.ptr != end) return false;
    opts.waitPid = parsed;
    return true;
  }
  if (name == "root") opts.root = value;
  else if (name == "depot") opts.depot = value;
  else if (name == "channel") opts.channel = value;
  else if (name == "data") opts.data = value;
  else if (name == "version") opts.version = value;
  return true;
}

}  // namespace

ParseOutcome parseFlags(const std::string& command, const std::vector<std::string>& arguments,
                        Opts& opts, std::ostream& err) {
  const Opts defaults = opts;
  std::size_t i = 0;
  while (i < arguments.size()) {
    // One pass: flags up to the first argument that is not one.
    while (i < arguments.size()) {
      const std::string& argument = arguments[i];
      if (argument.size() < 2 || argument[0] != '-') break;
      std::size_t dashes = 1;
      if (argument[1] == '-') {
        dashes = 2;
        if (argument.size() == 2) {  // "--" ends the flags of this pass
          ++i;
          break;
        }
      }
      std::string body = argument.substr(dashes);
      if (body.empty() || body[0] == '-' || body[0] == '=') {
        err << "bad flag syntax: " << argument << '\n';
        printUsage(command, defaults, err);
        return ParseOutcome::bad;
      }
      ++i;
      std::optional<std::string> value;
      if (const auto equals = body.find('='); equals != std::string::npos) {
        value = body.substr(equals + 1);
        body.resize(equals);
      }
      if (body == "h" || body == "help") {
        printUsage(command, defaults, err);
        return ParseOutcome::help;
      }
      const FlagInfo* flag = findFlag(body);
      if (flag == nullptr) {
        err << "flag provided but not defined: -" << body << '\n';
        printUsage(command, defaults, err);
        return ParseOutcome::bad;
      }
      if (!value) {
        if (i >= arguments.size()) {
          err << "flag needs an argument: -" << body << '\n';
          printUsage(command, defaults, err);
          return ParseOutcome::bad;
        }
        value = arguments[i++];
      }
      if (!setFlag(*flag, *value, opts)) {
        err << "invalid value \"" << *value << "\" for flag -" << body << ": parse error\n";
        printUsage(command, defaults, err);
        return ParseOutcome::bad;
      }
    }
    if (i < arguments.size()) opts.args.push_back(arguments[i++]);
  }
  return ParseOutcome::ok;
}

}  // namespace kemlin::update
