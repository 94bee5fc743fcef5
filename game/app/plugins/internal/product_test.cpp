#include "game/app/plugins/api/product.h"

#include "engine/plugin/api/import.h"
#include "game/app/plugins/api/manifest.h"
#include "game/app/plugins/internal/manifest_generated.h"
#include "game/app/plugins/internal/placeholders.h"
#include "libs/kecs/api/kecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kemlin::plugin {
namespace {

const schema::Manifest& ManifestOf(const Product& product) {
  return *schema::GetManifest(product.manifest.data());
}

TEST(Products, LookUpByExactName) {
  ASSERT_EQ(Products().size(), 2u);
  EXPECT_EQ(Products()[0].name, "client");
  EXPECT_EQ(Products()[1].name, "headless");
  EXPECT_EQ(ProductNames(), "client, headless");
  struct Case {
    const char* name;
    const Product* expected;
  };
  const Case cases[] = {{"client", &Products()[0]}, {"headless", &Products()[1]}, {"", nullptr},
                        {"Client", nullptr},        {"client ", nullptr},          {"head", nullptr}};
  for (const Case& c : cases) EXPECT_EQ(FindProduct(c.name), c.expected) << '"' << c.name << '"';
}

// What every built-in product must satisfy for the loader and the wiring check.
TEST(Products, EveryProductHoldsItsInvariants) {
  for (const Product& product : Products()) {
    SCOPED_TRACE(std::string(product.name));
    ASSERT_TRUE(CheckManifestBuffer(product.manifest));
    const schema::Manifest& manifest = ManifestOf(product);
    EXPECT_EQ(manifest.product()->string_view(), product.name);
    const std::size_t count = manifest.plugins()->size();
    EXPECT_EQ(product.imports.size(), count);
    ASSERT_EQ(product.mirror_order.size(), count);
    std::vector<std::uint16_t> sorted(product.mirror_order.begin(), product.mirror_order.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(sorted[i], i) << "mirror order is no permutation";

    WiringInput wiring = ReadWiringInput(product);
    std::map<std::string, std::size_t> provider;
    for (std::size_t i = 0; i < wiring.plugins.size(); ++i)
      for (const std::string& service : wiring.plugins[i].provides)
        EXPECT_TRUE(provider.emplace(service, i).second) << service << " provided twice";
    std::set<std::string> host(wiring.host_provides.begin(), wiring.host_provides.end());
    std::vector<std::size_t> mirror_position(count);
    for (std::size_t p = 0; p < count; ++p) mirror_position[product.mirror_order[p]] = p;
    for (std::size_t i = 0; i < wiring.plugins.size(); ++i) {
      const WiringPlugin& plugin = wiring.plugins[i];
      for (const std::string& service : plugin.requires_)
        EXPECT_TRUE(provider.count(service) || host.count(service)) << plugin.label << " " << service;
      std::vector<std::string> uses = plugin.requires_;
      uses.insert(uses.end(), plugin.optional.begin(), plugin.optional.end());
      for (const std::string& service : uses) {
        auto it = provider.find(service);
        if (it == provider.end() || it->second == i) continue;
        EXPECT_LT(it->second, i) << plugin.label << " before the provider of " << service;
        EXPECT_LT(mirror_position[it->second], mirror_position[i])
            << plugin.label << " mirrors before the provider of " << service;
      }
    }
  }
}

TEST(Products, ContentMatchesTheBuiltInProducts) {
  struct Case {
    const char* name;
    std::size_t plugins, configured, flagged, off_by_default, provided, requires_entries, optional_entries;
  };
  const Case cases[] = {{"client", 164, 67, 65, 5, 91, 292, 9}, {"headless", 81, 46, 45, 4, 86, 141, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Product* product = FindProduct(c.name);
    ASSERT_NE(product, nullptr);
    const schema::Manifest& manifest = ManifestOf(*product);
    std::size_t configured = 0, flagged = 0, off = 0, early = 0, provided = 0, required = 0, optional = 0;
    std::vector<std::string> rows;
    for (const schema::Option* option : *manifest.options()) rows.push_back(option->name()->str());
    for (const schema::Plugin* plugin : *manifest.plugins()) {
      if (const schema::ModuleConfig* config = plugin->config()) {
        ++configured;
        EXPECT_EQ(config->area()->string_view(),
                  plugin->label()->string_view().substr(4, config->area()->size()));
        if (config->flag()) ++flagged, off += config->flag()->on() != 1;
        early += config->early();
        if (config->options())
          for (const schema::Option* option : *config->options()) rows.push_back(option->name()->str());
      }
      provided += plugin->provides() ? plugin->provides()->size() : 0;
      required += plugin->requires_() ? plugin->requires_()->size() : 0;
      optional += plugin->optional() ? plugin->optional()->size() : 0;
    }
    EXPECT_EQ(manifest.plugins()->size(), c.plugins);
    EXPECT_EQ(configured, c.configured);
    EXPECT_EQ(flagged, c.flagged);
    EXPECT_EQ(off, c.off_by_default);
    EXPECT_EQ(early, 1u);
    EXPECT_EQ(provided, c.provided);
    EXPECT_EQ(required, c.requires_entries);
    EXPECT_EQ(optional, c.optional_entries);
    ASSERT_EQ(rows.size(), 39u);
    EXPECT_EQ(rows.front(), "archetypes");
    EXPECT_EQ(rows[36], "window");
    EXPECT_EQ(rows[37], "listen");
    EXPECT_EQ(rows[38], "bots");
  }
}

TEST(Products, MirrorOrderStartsWithJobsAndPhysics) {
  const Product* client = FindProduct("client");
  ASSERT_NE(client, nullptr);
  const schema::Manifest& manifest = ManifestOf(*client);
  std::vector<std::string> first;
  for (std::size_t p = 0; p < 5; ++p)
    first.push_back(manifest.plugins()->Get(client->mirror_order[p])->module_()->str());
  EXPECT_EQ(first, (std::vector<std::string>{"kemlin::jobs::JobsModule", "kemlin::physics::PhysicsModule",
                                             "kemlin::wounds::Wounds", "kemlin::commands::Commands",
                                             "kemlin::work::Work"}));
  // Headless entries share the client's import function for the same module type.
  const Product* headless = FindProduct("headless");
  ASSERT_NE(headless, nullptr);
  const schema::Manifest& small = ManifestOf(*headless);
  for (std::size_t i = 0; i < small.plugins()->size(); ++i)
    EXPECT_EQ(headless->imports[i], FindImport(small.plugins()->Get(i)->module_()->string_view()));
}

std::set<std::string> SingletonPaths(const kecs::world& world) {
  std::set<std::string> paths;
  for (kecs::entity_t id : world.singletons()) paths.insert(world.path(id));
  return paths;
}

// Every module type not built yet is stood in by a placeholder, so both products load and
// each placeholder registers exactly the services its entry provides (and the host's
// services under its module path); real modules set what their own code sets.
TEST(Products, PlaceholdersRegisterTheProvidedServicesOnce) {
  for (const Product& product : Products()) {
    std::vector<std::string_view> missing = ModulesWithoutImport(product);
    EXPECT_TRUE(missing.empty()) << product.name << ": " << missing.front();
  }
  std::set<std::string> placeholders;
  for (const generated::PlaceholderData& data : generated::placeholders) placeholders.emplace(data.module);
  for (const Product& product : Products()) {
    SCOPED_TRACE(std::string(product.name));
    kecs::world world;
    WiringInput wiring = ReadWiringInput(product);
    ASSERT_EQ(wiring.plugins.size(), product.imports.size());
    for (std::size_t i = 0; i < product.imports.size(); ++i) {
      const WiringPlugin& plugin = wiring.plugins[i];
      const std::set<std::string> before = SingletonPaths(world);
      product.imports[i](world);
      EXPECT_TRUE(world.lookup("::" + plugin.module).has(kecs::Module)) << plugin.module;
      if (!placeholders.count(plugin.module)) continue;  // a real module sets what its code sets
      std::set<std::string> expected = before;
      for (const std::string& service : plugin.provides) expected.insert("::" + service);
      for (const std::string& service : wiring.host_provides) {
        if (service.rfind(plugin.module + "::", 0) == 0) expected.insert("::" + service);
      }
      EXPECT_EQ(SingletonPaths(world), expected) << plugin.module;
    }

    const std::vector<kecs::entity_t> ids = world.singletons();
    for (ImportFunction import : product.imports) import(world);
    EXPECT_EQ(world.singletons(), ids) << "a second import must change nothing";
  }
}

}  // namespace
}  // namespace kemlin::plugin
