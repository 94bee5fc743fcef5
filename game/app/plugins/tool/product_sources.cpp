#include "game/app/plugins/tool/product_sources.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>

namespace kemlin::plugin::build {
namespace {

using nlohmann::json;

// Reads one JSON object field by field; every fault becomes one message naming the file
// and the place, so a broken source is reported whole rather than one fault per build.
class Reader {
 public:
  Reader(const std::string& file, std::vector<std::string>& errors) : file_(file), errors_(errors) {}

  void Fail(const std::string& where, const std::string& what) {
    errors_.push_back(file_ + ": " + where + ": " + what);
  }

  bool Parse(std::string_view text, json& out) {
    try {
      out = json::parse(text);
      return true;
    } catch (const json::parse_error& error) {
      errors_.push_back(file_ + ": not valid JSON: " + error.what());
      return false;
    }
  }

  // Refuses keys outside `known`: a misspelt key would otherwise drop data silently.
  bool Object(const json& value, const std::string& where, std::initializer_list<const char*> known) {
    if (!value.is_object()) {
      Fail(where, "expected an object");
      return false;
    }
    for (const auto& item : value.items()) {
      // A named variable, not a structured binding: clang 14 cannot capture those.
      const std::string& key = item.key();
      bool ok = std::any_of(known.begin(), known.end(), [&](const char* k) { return key == k; });
      if (!ok) Fail(where, "unknown key \"" + key + "\"");
    }
    return true;
  }

  bool String(const json& object, const char* key, const std::string& where, std::string& out,
              bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
      if (required) Fail(where, std::string("missing \"") + key + "\"");
      return !required;
    }
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
      Fail(where, std::string("\"") + key + "\" must be a non-empty string");
      return false;
    }
    out = it->get<std::string>();
    return true;
  }

  void Strings(const json& object, const char* key, const std::string& where,
               std::vector<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (!it->is_array()) {
      Fail(where, std::string("\"") + key + "\" must be a list of strings");
      return;
    }
    for (const auto& item : *it) {
      if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
        Fail(where, std::string("\"") + key + "\" must hold non-empty strings");
        return;
      }
      out.push_back(item.get<std::string>());
    }
  }

  void Bool(const json& object, const char* key, const std::string& where, bool& out) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (!it->is_boolean()) {
      Fail(where, std::string("\"") + key + "\" must be true or false");
      return;
    }
    out = it->get<bool>();
  }

  void Byte(const json& object, const char* key, const std::string& where, int& out, int max) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
      Fail(where, std::string("\"") + key + "\" must be an integer from 0 to " + std::to_string(max));
      return;
    }
    out = static_cast<int>(it->get<std::uint64_t>());
  }

  void Options(const json& object, const std::string& where, std::vector<OptionSource>& out) {
    auto it = object.find("options");
    if (it == object.end()) return;
    if (!it->is_array()) {
      Fail(where, "\"options\" must be a list");
      return;
    }
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& item = (*it)[i];
      std::string at = where + ": option " + std::to_string(i);
      if (!Object(item, at, {"name", "value", "help", "repeatable"})) continue;
      OptionSource option;
      bool ok = String(item, "name", at, option.name, true);
      ok = String(item, "help", at, option.help, true) && ok;
      if (item.contains("value")) {
        std::string value;
        ok = String(item, "value", at, value, true) && ok;
        option.value = value;
      }
      Bool(item, "repeatable", at, option.repeatable);
      if (ok) out.push_back(std::move(option));
    }
  }

 private:
  const std::string& file_;
  std::vector<std::string>& errors_;
};

bool IsIdentifier(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The services whose provider a plugin must follow.
std::vector<std::string> Uses(const PluginSource& plugin) {
  std::vector<std::string> uses = plugin.requires_;
  uses.insert(uses.end(), plugin.optional.begin(), plugin.optional.end());
  return uses;
}

json OptionJson(const OptionSource& option) {
  json out = json::object();
  out["name"] = option.name;
  if (option.value) out["value"] = *option.value;
  out["help"] = option.help;
  if (option.repeatable) out["repeatable"] = true;
  return out;
}

std::string CppString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string LabelArea(std::string_view label) {
  constexpr std::string_view prefix = "@@//";
  if (label.substr(0, prefix.size()) != prefix) return {};
  std::string_view rest = label.substr(prefix.size());
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return {};
  std::string_view package = rest.substr(0, colon);
  return std::string(package.substr(0, package.find('/')));
}

bool ParsePlugins(std::string_view text, const std::string& file, Catalogue& catalogue,
                  std::vector<std::string>& errors) {
  std::size_t before = errors.size();
  Reader reader(file, errors);
  json root;
  if (!reader.Parse(text, root) || !reader.Object(root, "top", {"plugins"})) return false;
  auto list = root.find("plugins");
  if (list == root.end() || !list->is_array()) {
    reader.Fail("top", "\"plugins\" must be a list");
    return false;
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& item = (*list)[i];
    std::string at = "plugin " + std::to_string(i);
    if (!reader.Object(item, at, {"label", "module", "config", "provides", "requires", "optional"}))
      continue;
    PluginSource plugin;
    bool ok = reader.String(item, "label", at, plugin.label, true);
    if (ok) at += " (" + plugin.label + ")";
    ok = reader.String(item, "module", at, plugin.module, true) && ok;
    if (auto config = item.find("config"); config != item.end()) {
      std::string where = at + ": config";
      if (reader.Object(*config, where, {"feature", "flag", "options", "early"})) {
        ConfigSource source;
        ok = reader.String(*config, "feature", where, source.feature, true) && ok;
        if (auto flag = config->find("flag"); flag != config->end()) {
          if (reader.Object(*flag, where + ": flag", {"on", "min_tier"})) {
            FlagSource f;
            reader.Byte(*flag, "on", where + ": flag", f.on, 255);
            reader.Byte(*flag, "min_tier", where + ": flag", f.min_tier, 3);
            source.flag = f;
          }
        }
        reader.Options(*config, where, source.options);
        reader.Bool(*config, "early", where, source.early);
        plugin.config = std::move(source);
      }
    }
    reader.Strings(item, "provides", at, plugin.provides);
    reader.Strings(item, "requires", at, plugin.requires_);
    reader.Strings(item, "optional", at, plugin.optional);
    if (ok) catalogue.plugins.push_back(std::move(plugin));
  }
  return errors.size() == before;
}

bool ParseHost(std::string_view text, const std::string& file, Catalogue& catalogue,
               std::vector<std::string>& errors) {
  std::size_t before = errors.size();
  Reader reader(file, errors);
  json root;
  if (!reader.Parse(text, root) || !reader.Object(root, "top", {"host_provides", "options"}))
    return false;
  reader.Strings(root, "host_provides", "top", catalogue.host_provides);
  reader.Options(root, "top", catalogue.host_options);
  return errors.size() == before;
}

bool ParseProduct(std::string_view text, const std::string& file, ProductSource& product,
                  std::vector<std::string>& errors) {
  std::size_t before = errors.size();
  Reader reader(file, errors);
  json root;
  if (!reader.Parse(text, root) || !reader.Object(root, "top", {"product", "plugins"})) return false;
  product.file = file;
  reader.String(root, "product", "top", product.name, true);
  if (!root.contains("plugins")) reader.Fail("top", "missing \"plugins\"");
  reader.Strings(root, "plugins", "top", product.labels);
  return errors.size() == before;
}

void CheckCatalogue(const Catalogue& catalogue, const std::string& file,
                    std::vector<std::string>& errors) {
  std::map<std::string, std::string> labels;   // label -> module
  std::map<std::string, std::string> modules;  // module -> label
  for (const PluginSource& plugin : catalogue.plugins) {
    if (!labels.emplace(plugin.label, plugin.module).second)
      errors.push_back(file + ": label " + plugin.label + " is listed twice");
    auto [it, fresh] = modules.emplace(plugin.module, plugin.label);
    if (!fresh)
      errors.push_back(file + ": module " + plugin.module + " is imported by both " + it->second +
                       " and " + plugin.label);
    std::string area = LabelArea(plugin.label);
    if (area.empty())
      errors.push_back(file + ": label " + plugin.label +
                       " is not of the form @@//<package path>:<target>");
    else if (plugin.config && area != "engine" && area != "game")
      errors.push_back(file + ": " + plugin.label +
                       " has a module configuration but lies outside engine/ and game/");
  }
}

std::vector<std::size_t> ProviderWalk(const std::vector<const PluginSource*>& plugins,
                                      bool descending) {
  std::map<std::string, std::size_t> provider;
  for (std::size_t i = 0; i < plugins.size(); ++i)
    for (const std::string& service : plugins[i]->provides) provider.emplace(service, i);

  std::vector<std::size_t> by_label(plugins.size());
  for (std::size_t i = 0; i < by_label.size(); ++i) by_label[i] = i;
  std::sort(by_label.begin(), by_label.end(), [&](std::size_t a, std::size_t b) {
    return descending ? plugins[a]->label > plugins[b]->label : plugins[a]->label < plugins[b]->label;
  });

  std::vector<bool> seen(plugins.size(), false);
  std::vector<std::size_t> placed;
  placed.reserve(plugins.size());
  // Explicit stack: the depth of a provider chain is bounded only by the data.
  struct Frame {
    std::size_t plugin;
    std::vector<std::string> services;
    std::size_t next = 0;
  };
  for (std::size_t start : by_label) {
    if (seen[start]) continue;
    std::vector<Frame> stack;
    auto push = [&](std::size_t index) {
      seen[index] = true;
      std::vector<std::string> services = Uses(*plugins[index]);
      std::sort(services.begin(), services.end());
      services.erase(std::unique(services.begin(), services.end()), services.end());
      if (descending) std::reverse(services.begin(), services.end());
      stack.push_back({index, std::move(services)});
    };
    push(start);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.services.size()) {
        placed.push_back(top.plugin);
        stack.pop_back();
        continue;
      }
      auto it = provider.find(top.services[top.next++]);
      if (it != provider.end() && !seen[it->second]) push(it->second);
    }
  }
  return placed;
}

BuiltProduct BuildProduct(const Catalogue& catalogue, const ProductSource& product,
                          std::vector<std::string>& errors) {
  const std::string& file = product.file;
  BuiltProduct built;
  built.name = product.name;

  std::map<std::string, const PluginSource*> by_label;
  for (const PluginSource& plugin : catalogue.plugins) by_label.emplace(plugin.label, &plugin);
  std::set<std::string> listed;
  for (const std::string& label : product.labels) {
    auto it = by_label.find(label);
    if (it == by_label.end()) {
      errors.push_back(file + ": " + label + " is not in the plugin catalogue");
      continue;
    }
    if (!listed.insert(label).second) {
      errors.push_back(file + ": " + label + " is listed twice");
      continue;
    }
    built.plugins.push_back(it->second);
  }
  if (built.plugins.empty()) errors.push_back(file + ": the product has no plugins");
  if (built.plugins.size() > 0xFFFF)
    errors.push_back(file + ": more plugins than a 16-bit entry index can name");

  // Services: each provided once, each requirement met by a plugin or the host.
  std::map<std::string, const PluginSource*> provider;
  std::set<std::string> host(catalogue.host_provides.begin(), catalogue.host_provides.end());
  for (const PluginSource* plugin : built.plugins)
    for (const std::string& service : plugin->provides) {
      auto [it, fresh] = provider.emplace(service, plugin);
      if (!fresh)
        errors.push_back(file + ": service " + service + " is provided by both " + it->second->label +
                         " and " + plugin->label);
    }
  for (const PluginSource* plugin : built.plugins)
    for (const std::string& service : plugin->requires_)
      if (!provider.count(service) && !host.count(service))
        errors.push_back(file + ": " + plugin->label + " requires " + service +
                         ", which neither a plugin of the product nor the host provides");

  // Option declarations: a name declared twice would refuse every command line.
  std::map<std::string, std::string> declared;
  auto declare = [&](const std::vector<OptionSource>& options, const std::string& declarer) {
    for (const OptionSource& option : options) {
      auto [it, fresh] = declared.emplace(option.name, declarer);
      if (!fresh)
        errors.push_back(file + ": option --" + option.name + " is declared by both " + it->second +
                         " and " + declarer);
    }
  };
  declare(catalogue.host_options, "host");
  for (const PluginSource* plugin : built.plugins)
    if (plugin->config) declare(plugin->config->options, plugin->label);

  // Orders: the listed order must be the walk's; both orders must put providers first.
  std::vector<std::size_t> manifest = ProviderWalk(built.plugins, false);
  for (std::size_t i = 0; i < manifest.size(); ++i)
    if (manifest[i] != i) {
      errors.push_back(file + ": entry " + std::to_string(i) + " is " + built.plugins[i]->label +
                       ", but the order by labels and services puts " +
                       built.plugins[manifest[i]]->label + " there");
      break;
    }
  std::vector<std::size_t> mirror = ProviderWalk(built.plugins, true);
  auto check_order = [&](const std::vector<std::size_t>& order, const char* name) {
    std::size_t count = built.plugins.size();
    std::vector<std::size_t> position(count, count);
    bool permutation = order.size() == count;
    for (std::size_t p = 0; permutation && p < order.size(); ++p) {
      permutation = order[p] < count && position[order[p]] == count;
      if (permutation) position[order[p]] = p;
    }
    if (!permutation) {
      errors.push_back(file + ": the " + std::string(name) + " order is not a permutation");
      return;
    }
    for (std::size_t p = 0; p < order.size(); ++p) {
      const PluginSource* plugin = built.plugins[order[p]];
      for (const std::string& service : Uses(*plugin)) {
        auto it = provider.find(service);
        if (it == provider.end() || it->second == plugin) continue;
        std::size_t index = static_cast<std::size_t>(
            std::find(built.plugins.begin(), built.plugins.end(), it->second) - built.plugins.begin());
        if (position[index] > p)
          errors.push_back(file + ": in the " + name + " order " + plugin->label + " comes before " +
                           it->second->label + ", which provides " + service +
                           " (a cycle of services)");
      }
    }
  };
  check_order(manifest, "manifest");
  check_order(mirror, "mirror");

  built.mirror_order.reserve(mirror.size());
  for (std::size_t index : mirror) built.mirror_order.push_back(static_cast<std::uint16_t>(index));
  return built;
}

void CheckProductSet(const std::vector<ProductSource>& products, std::vector<std::string>& errors) {
  std::set<std::string> names;
  for (const ProductSource& product : products) {
    if (!IsIdentifier(product.name))
      errors.push_back(product.file + ": product name \"" + product.name +
                       "\" must be lower-case letters, digits and _");
    if (!names.insert(product.name).second)
      errors.push_back(product.file + ": product " + product.name + " is defined twice");
  }
  if (products.empty()) errors.push_back("no products given");
}

std::string ManifestJson(const Catalogue& catalogue, const BuiltProduct& product) {
  json root = json::object();
  root["product"] = product.name;
  json plugins = json::array();
  for (const PluginSource* plugin : product.plugins) {
    json entry = json::object();
    entry["label"] = plugin->label;
    entry["module"] = plugin->module;
    if (plugin->config) {
      json config = json::object();
      config["feature"] = plugin->config->feature;
      config["area"] = LabelArea(plugin->label);
      if (plugin->config->flag) {
        json flag = json::object();
        if (plugin->config->flag->on != 0) flag["on"] = plugin->config->flag->on;
        if (plugin->config->flag->min_tier != 0) flag["min_tier"] = plugin->config->flag->min_tier;
        config["flag"] = flag;
      }
      if (!plugin->config->options.empty()) {
        json options = json::array();
        for (const OptionSource& option : plugin->config->options) options.push_back(OptionJson(option));
        config["options"] = options;
      }
      if (plugin->config->early) config["early"] = true;
      entry["config"] = config;
    }
    if (!plugin->provides.empty()) entry["provides"] = plugin->provides;
    if (!plugin->requires_.empty()) entry["requires"] = plugin->requires_;
    if (!plugin->optional.empty()) entry["optional"] = plugin->optional;
    plugins.push_back(entry);
  }
  root["plugins"] = plugins;
  if (!catalogue.host_provides.empty()) root["host_provides"] = catalogue.host_provides;
  if (!catalogue.host_options.empty()) {
    json options = json::array();
    for (const OptionSource& option : catalogue.host_options) options.push_back(OptionJson(option));
    root["options"] = options;
  }
  return root.dump(1) + "\n";
}

std::string ProductTablesHeader(const std::vector<BuiltProduct>& products,
                                const std::string& embedded_header,
                                const std::string& embedded_namespace) {
  std::string out;
  out += "// Generated by kemlin_manifest_tool from game/app/plugins/plugins.d; do not edit.\n";
  out += "#pragma once\n\n";
  out += "#include \"" + embedded_header + "\"\n\n";
  out += "#include <cstdint>\n#include <span>\n#include <string_view>\n\n";
  out += "namespace kemlin::plugin::generated {\n\n";
  out += "struct ProductData {\n";
  out += "  std::string_view name;\n";
  out += "  std::span<const std::byte> (*manifest)();\n";
  out += "  std::span<const std::string_view> modules;\n";
  out += "  std::span<const std::uint16_t> mirror_order;\n";
  out += "};\n\n";
  for (const BuiltProduct& product : products) {
    out += "inline constexpr std::string_view " + product.name + "_modules[] = {\n";
    for (const PluginSource* plugin : product.plugins) out += "    " + CppString(plugin->module) + ",\n";
    out += "};\n\n";
    out += "inline constexpr std::uint16_t " + product.name + "_mirror_order[] = {";
    for (std::size_t i = 0; i < product.mirror_order.size(); ++i)
      out += (i % 16 == 0 ? "\n    " : " ") + std::to_string(product.mirror_order[i]) + ",";
    out += "\n};\n\n";
  }
  out += "inline constexpr ProductData products[] = {\n";
  for (const BuiltProduct& product : products)
    out += "    {" + CppString(product.name) + ", &" + embedded_namespace + "::" + product.name +
           "_manifest, " + product.name + "_modules, " + product.name + "_mirror_order},\n";
  out += "};\n\n}  // namespace kemlin::plugin::generated\n";
  return out;
}

bool ParsePlaceholders(std::string_view text, const std::string& file, const Catalogue& catalogue,
                       std::vector<std::string>& modules, std::vector<std::string>& errors) {
  std::size_t before = errors.size();
  std::set<std::string_view> known;
  for (const PluginSource& plugin : catalogue.plugins) known.insert(plugin.module);
  std::set<std::string> listed;
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    line = line.substr(0, line.find('#'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) continue;
    std::string where = file + ":" + std::to_string(number) + ": ";
    if (!known.count(line))
      errors.push_back(where + std::string(line) + " is no module of the plugin catalogue");
    else if (!listed.insert(std::string(line)).second)
      errors.push_back(where + std::string(line) + " is listed twice");
    else
      modules.emplace_back(line);
  }
  return errors.size() == before;
}

std::string PlaceholdersHeader(const Catalogue& catalogue, const std::vector<std::string>& modules) {
  std::map<std::string_view, const PluginSource*> by_module;
  for (const PluginSource& plugin : catalogue.plugins) by_module.emplace(plugin.module, &plugin);
  std::string services;
  std::string entries;
  std::size_t offset = 0;
  for (const std::string& module : modules) {
    const PluginSource* plugin = by_module.at(module);
    for (const std::string& service : plugin->provides) services += "    " + CppString(service) + ",\n";
    entries += "    {" + CppString(module) + ", " + std::to_string(offset) + ", " +
               std::to_string(plugin->provides.size()) + "},\n";
    offset += plugin->provides.size();
  }
  std::string out;
  out += "// Generated by kemlin_manifest_tool from game/app/plugins/placeholders; do not edit.\n";
  out += "#pragma once\n\n#include <array>\n#include <cstddef>\n#include <string_view>\n\n";
  out += "namespace kemlin::plugin::generated {\n\n";
  out += "struct PlaceholderData {\n  std::string_view module;\n  std::size_t first_service;\n"
         "  std::size_t service_count;\n};\n\n";
  out += "inline constexpr std::array<std::string_view, " + std::to_string(offset) +
         "> placeholder_services = {{\n" + services + "}};\n\n";
  out += "inline constexpr std::array<PlaceholderData, " + std::to_string(modules.size()) +
         "> placeholders = {{\n" + entries + "}};\n\n";
  out += "}  // namespace kemlin::plugin::generated\n";
  return out;
}

}  // namespace kemlin::plugin::build
