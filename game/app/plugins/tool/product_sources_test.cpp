#include "game/app/plugins/tool/product_sources.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kemlin::plugin::build {
namespace {

using nlohmann::json;

// Three plugins: @@//engine/a requires what @@//engine/c provides, so the walk places c
// first; b is free, which is where the manifest and the mirror order differ.
struct Sources {
  json plugins = json::parse(R"({"plugins": [
    {"label": "@@//engine/a:plugin", "module": "kemlin::a::A", "provides": ["kemlin::a::Service"],
     "requires": ["kemlin::c::Service", "kemlin::ecs::Core::WorldSeed"]},
    {"label": "@@//game/b:plugin", "module": "kemlin::b::B",
     "config": {"feature": "b", "flag": {"on": 1}, "options": [{"name": "listen", "value": "port", "help": "join"}]}},
    {"label": "@@//engine/c:plugin", "module": "kemlin::c::C", "provides": ["kemlin::c::Service"]}
  ]})");
  json host = json::parse(R"({"host_provides": ["kemlin::ecs::Core::WorldSeed"],
    "options": [{"name": "help", "help": "print these options and exit"}]})");
  json product = json::parse(R"({"product": "tiny",
    "plugins": ["@@//engine/c:plugin", "@@//engine/a:plugin", "@@//game/b:plugin"]})");
};

struct Outcome {
  std::vector<std::string> errors;
  Catalogue catalogue;
  BuiltProduct built;
};

Outcome Check(const Sources& sources, std::string plugins_text = {}) {
  Outcome out;
  if (plugins_text.empty()) plugins_text = sources.plugins.dump();
  ParsePlugins(plugins_text, "plugins.json", out.catalogue, out.errors);
  ParseHost(sources.host.dump(), "host.json", out.catalogue, out.errors);
  CheckCatalogue(out.catalogue, "plugins.json", out.errors);
  ProductSource product;
  if (ParseProduct(sources.product.dump(), "plugins.d/tiny.json", product, out.errors) && out.errors.empty())
    out.built = BuildProduct(out.catalogue, product, out.errors);
  return out;
}

TEST(ProductSources, BuildsOrdersAndManifestOfSoundSources) {
  Outcome out = Check(Sources{});
  ASSERT_TRUE(out.errors.empty()) << out.errors.front();
  ASSERT_EQ(out.built.plugins.size(), 3u);
  // Descending labels visit game/b first, then engine/c, then engine/a.
  EXPECT_EQ(out.built.mirror_order, (std::vector<std::uint16_t>{2, 0, 1}));
  json manifest = json::parse(ManifestJson(out.catalogue, out.built));
  EXPECT_EQ(manifest["product"], "tiny");
  EXPECT_EQ(manifest["plugins"][2]["config"]["area"], "game");
  EXPECT_EQ(manifest["plugins"][2]["config"]["options"][0]["value"], "port");
  EXPECT_EQ(manifest["plugins"][1]["requires"][0], "kemlin::c::Service");
  EXPECT_EQ(manifest["options"][0], json::parse(R"({"name": "help", "help": "print these options and exit"})"));
}

TEST(ProductSources, ReportsEveryBrokenInvariant) {
  struct Case {
    const char* name;
    std::function<void(Sources&)> breaks;
    const char* message;
  };
  const Case cases[] = {
      {"service provided twice", [](Sources& s) { s.plugins["plugins"][1]["provides"] = {"kemlin::c::Service"}; },
       "service kemlin::c::Service is provided by both"},
      {"requirement nobody provides",
       [](Sources& s) { s.plugins["plugins"][1]["requires"] = {"kemlin::x::Missing"}; },
       "@@//game/b:plugin requires kemlin::x::Missing, which neither a plugin of the product nor the host"},
      {"listed out of order",
       [](Sources& s) { s.product["plugins"] = {"@@//engine/a:plugin", "@@//engine/c:plugin", "@@//game/b:plugin"}; },
       "entry 0 is @@//engine/a:plugin, but the order by labels and services puts @@//engine/c:plugin there"},
      {"cycle of services", [](Sources& s) { s.plugins["plugins"][2]["optional"] = {"kemlin::a::Service"}; },
       "(a cycle of services)"},
      {"label not in the catalogue", [](Sources& s) { s.product["plugins"].push_back("@@//game/z:plugin"); },
       "@@//game/z:plugin is not in the plugin catalogue"},
      {"plugin listed twice", [](Sources& s) { s.product["plugins"].push_back("@@//game/b:plugin"); },
       "@@//game/b:plugin is listed twice"},
      {"option declared twice",
       [](Sources& s) { s.host["options"].push_back({{"name", "listen"}, {"help", "x"}}); },
       "option --listen is declared by both host and @@//game/b:plugin"},
      {"misspelt key", [](Sources& s) { s.plugins["plugins"][0]["provide"] = json::array(); },
       "unknown key \"provide\""},
      {"module imported twice", [](Sources& s) { s.plugins["plugins"][1]["module"] = "kemlin::a::A"; },
       "module kemlin::a::A is imported by both"},
      {"malformed label", [](Sources& s) { s.plugins["plugins"][1]["label"] = "game/b:plugin"; },
       "is not of the form @@//<package path>:<target>"},
      {"tier out of range", [](Sources& s) { s.plugins["plugins"][1]["config"]["flag"]["min_tier"] = 4; },
       "\"min_tier\" must be an integer from 0 to 3"},
      {"option without help", [](Sources& s) { s.host["options"][0].erase("help"); }, "missing \"help\""},
  };
  for (const Case& c : cases) {
    Sources sources;
    c.breaks(sources);
    Outcome out = Check(sources);
    std::string all;
    for (const std::string& error : out.errors) all += error + "\n";
    EXPECT_NE(all.find(c.message), std::string::npos) << c.name << ":\n" << all;
  }
  Outcome garbled = Check(Sources{}, "{\"plugins\": [");
  ASSERT_FALSE(garbled.errors.empty());
  EXPECT_NE(garbled.errors.front().find("plugins.json: not valid JSON"), std::string::npos);
}

TEST(ProductSources, PlaceholderListNamesCatalogueModulesOnce) {
  Outcome out = Check(Sources{});
  ASSERT_TRUE(out.errors.empty());
  std::vector<std::string> modules, errors;
  EXPECT_TRUE(ParsePlaceholders("# not built yet\nkemlin::c::C\n\n  kemlin::a::A  # trailing\n", "list.txt",
                                out.catalogue, modules, errors));
  EXPECT_EQ(modules, (std::vector<std::string>{"kemlin::c::C", "kemlin::a::A"}));
  std::string header = PlaceholdersHeader(out.catalogue, modules);
  EXPECT_NE(header.find("{\"kemlin::c::C\", 0, 1},\n    {\"kemlin::a::A\", 1, 1}"), std::string::npos) << header;

  modules.clear();
  EXPECT_FALSE(ParsePlaceholders("kemlin::a::A\nkemlin::z::Z\nkemlin::a::A\n", "list.txt", out.catalogue,
                                 modules, errors));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "list.txt:2: kemlin::z::Z is no module of the plugin catalogue");
  EXPECT_EQ(errors[1], "list.txt:3: kemlin::a::A is listed twice");
}

// The build step itself: the tool fails with a message naming the fault.
TEST(ManifestTool, FailsOnABrokenManifest) {
  const char* source_dir = std::getenv("KEMLIN_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  std::filesystem::path data = std::filesystem::path(source_dir) / "game/app/plugins/testdata/broken";
  const testkit::TempFolder folder("kemlin-manifest-tool-test-");
  const std::filesystem::path out = folder.path() / "out";
  std::string command = std::string("'") + KEMLIN_MANIFEST_TOOL + "' --plugins '" +
                        (data / "plugins.json").string() + "' --host '" + (data / "host.json").string() +
                        "' --out-dir '" + out.string() +
                        "' --embedded-header x.h --embedded-namespace x '" +
                        (data / "plugins.d/broken.json").string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(output.find("manifest: " + (data / "plugins.d/broken.json").string() +
                        ": @@//engine/physics:plugin requires kemlin::render::Missing"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("but the order by labels and services puts @@//engine/jobs:plugin there"),
            std::string::npos)
      << output;
  EXPECT_FALSE(std::filesystem::exists(out / "broken.json")) << "a refused product must write nothing";
}

}  // namespace
}  // namespace kemlin::plugin::build
