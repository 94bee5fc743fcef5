#pragma once

// The plugin manifests' sources (the plugin catalogue, the host's declarations and one
// plugins.d file per product) and the build-time check that turns them into the
// manifests built into the program. Used by the manifest tool and its tests only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::plugin::build {

struct OptionSource {
  std::string name;
  std::optional<std::string> value;  // placeholder; none for a switch
  std::string help;
  bool repeatable = false;
};

struct FlagSource {
  int on = 0;
  int min_tier = 0;
};

struct ConfigSource {
  std::string feature;
  std::optional<FlagSource> flag;
  std::vector<OptionSource> options;
  bool early = false;
};

struct PluginSource {
  std::string label;
  std::string module;
  std::optional<ConfigSource> config;
  std::vector<std::string> provides;
  std::vector<std::string> requires_;  // "requires" is a C++ keyword
  std::vector<std::string> optional;
};

struct Catalogue {
  std::vector<PluginSource> plugins;
  std::vector<std::string> host_provides;
  std::vector<OptionSource> host_options;
};

struct ProductSource {
  std::string file;  // for messages
  std::string name;
  std::vector<std::string> labels;  // as listed: must be the manifest order
};

struct BuiltProduct {
  std::string name;
  std::vector<const PluginSource*> plugins;  // manifest order, pointing into the catalogue
  std::vector<std::uint16_t> mirror_order;   // manifest entry indices
};

// Each parser appends one message per fault to `errors` and returns false when it added any.
bool ParsePlugins(std::string_view json, const std::string& file, Catalogue& catalogue,
                  std::vector<std::string>& errors);
bool ParseHost(std::string_view json, const std::string& file, Catalogue& catalogue,
               std::vector<std::string>& errors);
bool ParseProduct(std::string_view json, const std::string& file, ProductSource& product,
                  std::vector<std::string>& errors);

// Faults of the catalogue itself: repeated labels or module types, malformed labels.
void CheckCatalogue(const Catalogue& catalogue, const std::string& file,
                    std::vector<std::string>& errors);

// The order in which plugins are placed when every plugin follows the providers of the
// services it requires or uses: plugins by label, services by path, both ascending (the
// manifest order) or both descending (the mirror order). Returns indices into `plugins`.
std::vector<std::size_t> ProviderWalk(const std::vector<const PluginSource*>& plugins,
                                      bool descending);

// Resolves a product against the catalogue and checks every invariant the program relies
// on, collecting every fault. The result is usable only when no error was added.
BuiltProduct BuildProduct(const Catalogue& catalogue, const ProductSource& product,
                          std::vector<std::string>& errors);

// Faults that span products: repeated names, names that are not identifiers.
void CheckProductSet(const std::vector<ProductSource>& products, std::vector<std::string>& errors);

// The manifest as flatc's JSON input for the manifest schema.
std::string ManifestJson(const Catalogue& catalogue, const BuiltProduct& product);

// C++ tables of the products: names, module types per entry and mirror orders.
std::string ProductTablesHeader(const std::vector<BuiltProduct>& products,
                                const std::string& embedded_header,
                                const std::string& embedded_namespace);

// The placeholder list: one module type per line, blank lines and "#" comments ignored.
// Each must be a module of the catalogue, listed once.
bool ParsePlaceholders(std::string_view text, const std::string& file, const Catalogue& catalogue,
                       std::vector<std::string>& modules, std::vector<std::string>& errors);

// C++ table of the placeholder modules with the services each one's entry provides.
std::string PlaceholdersHeader(const Catalogue& catalogue, const std::vector<std::string>& modules);

// "engine" for "@@//engine/anim:plugin"; empty when the label is malformed.
std::string LabelArea(std::string_view label);

}  // namespace kemlin::plugin::build
