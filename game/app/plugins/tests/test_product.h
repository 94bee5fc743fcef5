#pragma once

// Small products for tests: a manifest built from a list of plugin descriptions, and
// import functions whose behaviour each test scripts.

#include "game/app/plugins/api/product.h"
#include "game/app/plugins/internal/manifest_generated.h"
#include "libs/kecs/api/kecs.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kemlin::plugin::testing {

struct Flag {
  std::uint8_t on = 1;
  std::uint8_t min_tier = 0;
};

struct OptionSpec {
  std::string name;
  std::optional<std::string> value;  // none for a switch
  std::string help;
};

struct PluginSpec {
  std::string label;
  std::string module;
  std::optional<std::string> feature;  // a module configuration with this feature
  std::optional<Flag> flag;
  bool early = false;
  std::vector<std::string> provides;
  std::vector<std::string> requires_;
  std::vector<OptionSpec> options;  // declared in the module configuration (needs a feature)
};

inline flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<schema::Option>>> BuildOptions(
    flatbuffers::FlatBufferBuilder& fbb, const std::vector<OptionSpec>& options) {
  if (options.empty()) return 0;
  std::vector<flatbuffers::Offset<schema::Option>> offsets;
  for (const OptionSpec& option : options) {
    offsets.push_back(schema::CreateOption(fbb, fbb.CreateString(option.name),
                                           option.value ? fbb.CreateString(*option.value) : 0,
                                           fbb.CreateString(option.help)));
  }
  return fbb.CreateVector(offsets);
}

inline constexpr std::size_t kMaxScripted = 16;

// What import function i does; tests set these before loading.
inline std::array<std::function<void(kecs::world&)>, kMaxScripted>& Scripts() {
  static std::array<std::function<void(kecs::world&)>, kMaxScripted> scripts;
  return scripts;
}

template <std::size_t I>
void ScriptedImport(kecs::world& world) {
  if (Scripts()[I]) Scripts()[I](world);
}

template <std::size_t... I>
constexpr std::array<ImportFunction, sizeof...(I)> MakeImports(std::index_sequence<I...>) {
  return {&ScriptedImport<I>...};
}
inline constexpr std::array<ImportFunction, kMaxScripted> kImports = MakeImports(std::make_index_sequence<kMaxScripted>());

// Owns the manifest bytes the Product points into.
struct TestProduct {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint16_t> mirror;
  std::size_t import_count = 0;

  Product product() const {
    return Product{name, std::as_bytes(std::span(bytes)), std::span(kImports.data(), import_count),
                   std::span(mirror)};
  }
};

inline TestProduct BuildProduct(std::string name, const std::vector<PluginSpec>& plugins,
                                const std::vector<std::string>& host_provides = {},
                                std::vector<std::uint16_t> mirror = {},
                                const std::vector<OptionSpec>& host_options = {}) {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<schema::Plugin>> offsets;
  for (const PluginSpec& spec : plugins) {
    flatbuffers::Offset<schema::ModuleConfig> config;
    if (spec.feature) {
      flatbuffers::Offset<schema::FeatureFlag> flag;
      if (spec.flag) flag = schema::CreateFeatureFlag(fbb, spec.flag->on, spec.flag->min_tier);
      config = schema::CreateModuleConfig(fbb, fbb.CreateString(*spec.feature), 0, flag, BuildOptions(fbb, spec.options),
                                          spec.early);
    }
    offsets.push_back(schema::CreatePlugin(fbb, fbb.CreateString(spec.label), fbb.CreateString(spec.module), config, 0,
                                           fbb.CreateVectorOfStrings(spec.provides),
                                           fbb.CreateVectorOfStrings(spec.requires_)));
  }
  auto manifest = schema::CreateManifest(fbb, fbb.CreateString(name), fbb.CreateVector(offsets),
                                         fbb.CreateVectorOfStrings(host_provides), BuildOptions(fbb, host_options));
  fbb.Finish(manifest, schema::ManifestIdentifier());
  TestProduct product;
  product.name = std::move(name);
  product.bytes.assign(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  product.mirror = std::move(mirror);
  product.import_count = plugins.size();
  return product;
}

// Registers a one-byte singleton at a service path, as a module providing it would.
inline void ProvideService(kecs::world& world, const std::string& path) {
  kecs::entity component = world.component("::" + path, 1, 1).value();
  component.add(kecs::Singleton);
  const std::uint8_t zero = 0;
  (void)component.set_ptr(component.id(), 1, &zero);
}

}  // namespace kemlin::plugin::testing
