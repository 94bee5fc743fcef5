#include "game/app/internal/command_line.h"

#include "engine/text/api/number_text.h"
#include "game/app/plugins/api/manifest.h"
#include "game/app/plugins/api/product.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace kemlin::app {
namespace {

constexpr std::string_view kHost = "host";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The name of "--name" or "--name=value": the text after "--" up to the first "=".
std::string_view ArgumentName(std::string_view argument) {
  std::string_view rest = argument.substr(2);
  return rest.substr(0, rest.find('='));
}

const OptionRow* FindRow(const std::vector<OptionRow>& rows, std::string_view name) {
  for (const OptionRow& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

// One or more ASCII digits and nothing else, within 64 unsigned bits; never wrapped.
std::optional<std::uint64_t> Decimal(std::string_view text) { return text::ReadWholeNumber<std::uint64_t>(text); }

std::optional<std::uint64_t> DecimalIn(std::string_view text, std::uint64_t low, std::uint64_t high) {
  std::optional<std::uint64_t> value = Decimal(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

struct Target {
  Options& options;
  CrashRequest& crash;
};

// A host rule: a switch takes only "--name"; a value rule takes "--name=" + any value for
// which `apply` returns true. Rules change nothing when they refuse.
struct HostRule {
  std::string_view name;
  bool (*apply)(Target& target, std::string_view value);
  bool is_switch;
};

template <auto Field>
bool SetSwitch(Target& target, std::string_view) {
  target.options.*Field = true;
  return true;
}

template <auto Field>
bool SetText(Target& target, std::string_view value) {
  target.options.*Field = std::string(value);
  return true;
}

template <auto Field>
bool SetDecimal(Target& target, std::string_view value) {
  std::optional<std::uint64_t> number = Decimal(value);
  if (!number) return false;
  target.options.*Field = *number;
  return true;
}

bool SetThreads(Target& target, std::string_view value) {
  std::optional<std::uint64_t> threads = DecimalIn(value, 1, 256);
  if (!threads) return false;
  target.options.threads = static_cast<std::int32_t>(*threads);
  return true;
}

bool SetFeature(Target& target, std::string_view value) {
  std::string& features = target.options.features;
  if (!features.empty()) features += ',';
  features += value;
  return true;
}

bool SetWindow(Target& target, std::string_view value) {
  if (value != "hidden") return false;
  target.options.window_hidden = true;
  return true;
}

bool SetOffscreen(Target& target, std::string_view value) {
  std::size_t x = value.find('x');
  if (x == std::string_view::npos) return false;
  std::optional<std::uint64_t> width = DecimalIn(value.substr(0, x), 1, 8192);
  std::optional<std::uint64_t> height = DecimalIn(value.substr(x + 1), 1, 8192);
  if (!width || !height) return false;
  target.options.offscreen_width = static_cast<std::uint32_t>(*width);
  target.options.offscreen_height = static_cast<std::uint32_t>(*height);
  return true;
}

bool SetMeshShaders(Target& target, std::string_view value) {
  if (value != "off") return false;
  target.options.mesh_shaders = false;
  return true;
}

bool SetCamera(Target& target, std::string_view value) {
  double numbers[5];
  for (int i = 0; i < 5; ++i) {
    std::size_t comma = value.find(',');
    if ((i < 4) != (comma != std::string_view::npos)) return false;  // exactly five numbers
    std::optional<double> number = text::ReadFiniteDouble(value.substr(0, comma));
    if (!number) return false;
    numbers[i] = *number;
    value = i < 4 ? value.substr(comma + 1) : std::string_view();
  }
  // Yaw and pitch are floats; narrowing a double beyond a float's range is undefined.
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  if (std::fabs(numbers[3]) > kFloatMax || std::fabs(numbers[4]) > kFloatMax) return false;
  target.options.camera = Camera{numbers[0], numbers[1], numbers[2], static_cast<float>(numbers[3]),
                                 static_cast<float>(numbers[4])};
  return true;
}

bool SetTimeOfDay(Target& target, std::string_view value) {
  std::optional<double> hours = text::ReadFiniteDouble(value);
  if (!hours || !(*hours >= 0.0 && *hours <= 24.0)) return false;
  target.options.time_of_day = static_cast<float>(*hours);
  return true;
}

bool SetFlicker(Target& target, std::string_view value) {
  std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  std::optional<std::uint64_t> from = Decimal(value.substr(0, comma));
  std::optional<std::uint64_t> count = Decimal(value.substr(comma + 1));
  if (!from || !count || *count == 0) return false;
  target.options.flicker_from = *from;
  target.options.flicker_count = *count;
  return true;
}

bool SetFrames(Target& target, std::string_view value) {
  std::size_t comma = value.rfind(',');
  if (comma != std::string_view::npos) {
    std::optional<std::uint64_t> every = Decimal(value.substr(comma + 1));
    if (every && *every > 0) {
      target.options.frames_dir = std::string(value.substr(0, comma));
      target.options.frames_every = *every;
      return true;
    }
  }
  target.options.frames_dir = std::string(value);
  return true;
}

bool SetPipelined(Target& target, std::string_view value) {
  if (value != "on" && value != "off") return false;
  target.options.pipelined = value == "on";
  return true;
}

bool SetSet(Target& target, std::string_view value) {
  target.options.sets.emplace_back(value);
  return true;
}

bool SetCrash(Target& target, std::string_view value) {
  constexpr std::string_view modes[] = {"segfault", "abort", "fastfail", "heap-overflow"};
  for (std::int32_t mode = 0; mode < 4; ++mode)
    if (value == modes[mode]) {
      target.crash.mode = mode;
      target.crash.requested = true;
      return true;
    }
  return false;
}

bool Ignore(Target&, std::string_view) { return true; }

constexpr HostRule kHostRules[] = {
    {"manifest", &SetText<&Options::manifest>, false},
    {"help", &SetSwitch<&Options::help>, true},
    {"seed", &SetDecimal<&Options::seed>, false},
    {"headless", &SetSwitch<&Options::headless>, true},
    {"ticks", &SetDecimal<&Options::ticks>, false},
    {"quality", &SetText<&Options::quality>, false},
    {"feature", &SetFeature, false},
    {"gpu", &SetText<&Options::gpu>, false},
    {"threads", &SetThreads, false},
    {"io", &SetText<&Options::io>, false},
    {"window", &SetWindow, false},
    {"gpu-validation", &SetSwitch<&Options::gpu_validation>, true},
    {"resume", &SetText<&Options::resume>, false},
    {"offscreen", &SetOffscreen, false},
    {"mesh-shaders", &SetMeshShaders, false},
    {"camera", &SetCamera, false},
    {"time-of-day", &SetTimeOfDay, false},
    {"test-lights", &SetSwitch<&Options::test_lights>, true},
    {"test-shadow-lights", &SetSwitch<&Options::test_shadow_lights>, true},
    {"test-decals", &SetSwitch<&Options::test_decals>, true},
    {"test-characters", &SetSwitch<&Options::test_characters>, true},
    {"capture", &SetText<&Options::capture>, false},
    {"bench", &SetText<&Options::bench>, false},
    {"flicker", &SetFlicker, false},
    {"frames", &SetFrames, false},
    {"archetypes", &SetText<&Options::archetypes>, false},
    {"replay", &SetText<&Options::replay>, false},
    {"snapshot", &SetText<&Options::snapshot>, false},
    {"explore-seed", &SetDecimal<&Options::explore_seed>, false},
    {"record", &SetText<&Options::record>, false},
    {"lockstep", &SetSwitch<&Options::lockstep>, true},
    {"live-streaming", &SetSwitch<&Options::live_streaming>, true},
    {"pipelined", &SetPipelined, false},
    {"set", &SetSet, false},
    {"tunables", &SetSwitch<&Options::tunables>, true},
    {"crash", &SetCrash, false},
    {"look-goal", &Ignore, false},  // the tools module reads it from args
};

bool ApplyHostRule(std::string_view argument, Target& target) {
  std::string_view name = ArgumentName(argument);
  for (const HostRule& rule : kHostRules) {
    if (rule.name != name) continue;
    if (rule.is_switch) return argument.size() == 2 + name.size() && rule.apply(target, {});
    if (argument.size() == 2 + name.size()) return false;  // no "="
    return rule.apply(target, argument.substr(3 + name.size()));
  }
  return false;
}

// The product that --manifest selects: the last "--manifest" or "--manifest=NAME" wins.
const plugin::Product* SelectProduct(std::span<const std::string> args, std::string& error) {
  std::optional<std::string_view> selection;
  for (std::string_view argument : args) {
    if (argument.size() < 10 || !StartsWith(argument, "--manifest")) continue;
    if (argument.size() == 10)
      selection = std::string_view();
    else if (argument[10] == '=')
      selection = argument.substr(11);
  }
  if (!selection) return &plugin::DefaultProduct();
  const plugin::Product* product = plugin::FindProduct(*selection);
  if (product == nullptr)
    error = "unknown --manifest=" + std::string(*selection) + " (" + plugin::ProductNames() + ")";
  return product;
}

}  // namespace

std::vector<OptionRow> CollectOptions(const plugin::Product& product) {
  std::vector<OptionRow> rows;
  for (plugin::OptionDeclaration& declared : plugin::ReadOptionDeclarations(product)) {
    rows.push_back({std::move(declared.name), std::move(declared.value), std::move(declared.help), declared.repeatable,
                    std::move(declared.declarer)});
  }
  return rows;
}

std::string CheckArguments(std::span<const std::string> args, const plugin::Product& product) {
  std::vector<OptionRow> rows = CollectOptions(product);
  for (std::size_t i = 1; i < rows.size(); ++i)
    for (std::size_t earlier = 0; earlier < i; ++earlier)
      if (rows[earlier].name == rows[i].name)
        return "--" + rows[i].name + " is declared by both " + rows[earlier].declarer + " and " +
               rows[i].declarer;

  for (const std::string& argument : args) {
    if (argument.size() < 2 || !StartsWith(argument, "--"))
      return "'" + argument + "' is not an option (--name or --name=value; --help lists them)";
    std::string name(ArgumentName(argument));
    bool has_value = argument.find('=') != std::string::npos;
    const OptionRow* row = FindRow(rows, name);
    if (row == nullptr)
      return "unknown option --" + name + " for manifest " + std::string(product.name) +
             " (--help lists them)";
    if (row->placeholder.empty() && has_value) return "--" + name + " takes no value";
    if (!row->placeholder.empty() && !has_value)
      return "--" + name + "=" + row->placeholder + " needs a value";
  }
  return {};
}

bool ParseCommandLine(std::span<const std::string> args, Options& options, CrashRequest& crash,
                      std::string& error) {
  error.clear();
  const plugin::Product* product = SelectProduct(args, error);
  if (product == nullptr) return false;
  error = CheckArguments(args, *product);
  if (!error.empty()) return false;

  std::vector<OptionRow> rows = CollectOptions(*product);
  Target target{options, crash};
  for (const std::string& argument : args) {
    if (!StartsWith(argument, "--resume=")) options.args.push_back(argument);
    if (ApplyHostRule(argument, target)) continue;
    const OptionRow* row = FindRow(rows, ArgumentName(argument));
    if (row != nullptr && row->declarer != kHost) continue;  // the plugin reads it from args
    error = "bad value: " + argument + " (--help lists the options)";
    return false;
  }
  return true;
}

std::string Usage(const plugin::Product& product) {
  std::string text = "usage: kemlin [options], manifest " + std::string(product.name) +
                     " (--manifest: " + plugin::ProductNames() + ")\n";
  for (const OptionRow& row : CollectOptions(product)) {
    std::string line = "  --" + row.name;
    if (!row.placeholder.empty()) line += "=" + row.placeholder;
    line.resize(std::max<std::size_t>(line.size() + 1, 34), ' ');
    line += row.help;
    if (row.declarer != kHost) line += "  [" + row.declarer + "]";
    text += line + "\n";
  }
  return text;
}

}  // namespace kemlin::app
