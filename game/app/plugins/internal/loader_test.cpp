#include "game/app/plugins/api/loader.h"

#include "game/app/plugins/api/manifest.h"
#include "game/app/plugins/tests/test_product.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kemlin::plugin {
namespace {

using testing::BuildProduct;
using testing::Flag;
using testing::PluginSpec;
using testing::ProvideService;
using testing::Scripts;

struct Tier {
  std::uint8_t value = 0;
};

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& script : Scripts()) script = nullptr;
  }
  void TearDown() override {
    for (auto& script : Scripts()) script = nullptr;
  }
  testkit::ScopedEnv no_order_{"KEMLIN_PLUGIN_ORDER", std::nullopt};
};

std::vector<std::string> ImportedLabels(const PluginLoad& load) {
  std::vector<std::string> labels;
  for (const PluginStart& record : load.plugins) {
    if (record.imported) labels.push_back(record.label);
  }
  return labels;
}

std::set<std::string> SingletonPaths(const kecs::world& world, const std::vector<std::uint64_t>& ids) {
  std::set<std::string> paths;
  for (std::uint64_t id : ids) paths.insert(world.path(id));
  return paths;
}

TEST_F(Loader, FeatureSwitchesKeepTheLastMention) {
  struct Case {
    const char* text;
    std::vector<std::string> on;
    std::vector<std::string> off;
  };
  const Case cases[] = {
      {"crowd,-tick_graph,tick_graph", {"crowd", "tick_graph"}, {}},
      {"a,-b,+c,-a", {"c"}, {"b", "a"}},
      {"+crowd,-crowd", {}, {"crowd"}},
      {",,-,+,", {}, {}},
      {" a ,b", {" a ", "b"}, {}},
      {"--x", {}, {"-x"}},
  };
  for (const Case& c : cases) {
    FeatureSwitches switches;
    ParseFeatureSwitches(c.text, switches);
    EXPECT_EQ(switches.on, c.on) << c.text;
    EXPECT_EQ(switches.off, c.off) << c.text;
  }
}

// Three plugins that depend on each other's services: the mirror order imports them in
// another sequence and must reach the same records and services.
TEST_F(Loader, MirrorOrderReachesTheSameOutcome) {
  const auto product = BuildProduct("tiny",
                                    {{"@@//a:plugin", "kemlin::a::A", {}, {}, false, {"kemlin::a::S"}, {}},
                                     {"@@//b:plugin", "kemlin::b::B", "b", Flag{1, 0}, false, {"kemlin::b::S"}, {}},
                                     {"@@//c:plugin", "kemlin::c::C", "c", Flag{0, 0}, false, {}, {"kemlin::a::S"}}},
                                    {}, {1, 0, 2});
  std::vector<std::string> calls;
  Scripts()[0] = [&](kecs::world& w) { calls.push_back("a"); ProvideService(w, "kemlin::a::S"); };
  Scripts()[1] = [&](kecs::world& w) { calls.push_back("b"); ProvideService(w, "kemlin::b::S"); };
  Scripts()[2] = [&](kecs::world&) { calls.push_back("c"); };

  std::map<std::string, std::vector<std::string>> calls_by_order;
  std::map<std::string, std::set<std::string>> services_by_order;
  std::map<std::string, std::vector<std::string>> imported_by_order;
  for (const char* order : {"manifest", "mirror"}) {
    const testkit::ScopedEnv order_variable("KEMLIN_PLUGIN_ORDER", order);
    calls.clear();
    kecs::world world;
    FeatureSwitches switches;
    ParseFeatureSwitches("c", switches);
    const PluginLoad load = LoadPlugins(world, switches, product.product());
    EXPECT_EQ(load.error, "") << order;
    calls_by_order[order] = calls;
    services_by_order[order] = SingletonPaths(world, load.singletons);
    imported_by_order[order] = ImportedLabels(load);
    ASSERT_EQ(load.plugins.size(), 3u);
    EXPECT_EQ(load.plugins[2].feature, "c");
  }
  EXPECT_EQ(calls_by_order["manifest"], (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(calls_by_order["mirror"], (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(services_by_order["manifest"], services_by_order["mirror"]);
  EXPECT_EQ(services_by_order["mirror"], (std::set<std::string>{"::kemlin::a::S", "::kemlin::b::S"}))
      << "singletons set before the load are not listed";
  EXPECT_EQ(imported_by_order["manifest"], imported_by_order["mirror"]);
}

TEST_F(Loader, OrderVariableOtherThanMirrorKeepsManifestOrder) {
  const auto product = BuildProduct("tiny", {{"@@//a:plugin", "kemlin::a::A"}, {"@@//b:plugin", "kemlin::b::B"}});
  std::string calls;
  Scripts()[0] = [&](kecs::world&) { calls += "a"; };
  Scripts()[1] = [&](kecs::world&) { calls += "b"; };
  for (const char* value : {"Mirror", "mirror ", "reverse"}) {
    const testkit::ScopedEnv order_variable("KEMLIN_PLUGIN_ORDER", value);
    calls.clear();
    kecs::world world;
    EXPECT_EQ(LoadPlugins(world, {}, product.product()).error, "") << value;
    EXPECT_EQ(calls, "ab") << value;
  }
  const testkit::ScopedEnv order_variable("KEMLIN_PLUGIN_ORDER", "mirror");
  kecs::world world;
  const PluginLoad load = LoadPlugins(world, {}, product.product());
  EXPECT_EQ(load.error, "KEMLIN_PLUGIN_ORDER=mirror: the product has no mirror order");
  EXPECT_EQ(load.plugins.size(), 2u);
  EXPECT_TRUE(ImportedLabels(load).empty());
}

TEST_F(Loader, BrokenManifestsAreRefused) {
  auto product = BuildProduct("tiny", {{"@@//a:plugin", "kemlin::a::A"}});
  kecs::world world;
  auto mismatched = product;
  mismatched.import_count = 2;
  EXPECT_EQ(LoadPlugins(world, {}, mismatched.product()).error,
            "the plugin manifest does not match the product's plugins");
  auto corrupt = product;
  corrupt.bytes[4] = 'X';
  const PluginLoad load = LoadPlugins(world, {}, corrupt.product());
  EXPECT_EQ(load.error, "the embedded plugin manifest is corrupt");
  EXPECT_TRUE(load.plugins.empty());

  // A module whose plugin library the program does not link stops the load, not the process.
  const auto two = BuildProduct("two", {{"@@//a:plugin", "kemlin::a::A"}, {"@@//b:plugin", "kemlin::b::B"}});
  bool first_imported = false;
  Scripts()[0] = [&](kecs::world&) { first_imported = true; };
  const std::array<ImportFunction, 2> imports = {two.product().imports[0], nullptr};
  Product unlinked = two.product();
  unlinked.imports = imports;
  kecs::world other;
  const PluginLoad partial = LoadPlugins(other, {}, unlinked);
  EXPECT_EQ(partial.error, "@@//b:plugin: this build has no import for module kemlin::b::B");
  EXPECT_TRUE(first_imported);
  ASSERT_EQ(partial.plugins.size(), 2u);
  EXPECT_FALSE(partial.plugins[1].imported);
}

TEST_F(Loader, FlagsSwitchesAndTiersDecideImports) {
  // 0 is early and sets the tier; 1 untiered on; 2 off by default; 3 needs tier 2.
  const auto product = BuildProduct("tiny", {{"@@//q:plugin", "kemlin::q::Q", "quality", {}, true},
                                             {"@@//on:plugin", "kemlin::on::On", "on", Flag{1, 0}},
                                             {"@@//off:plugin", "kemlin::off::Off", "off", Flag{0, 0}},
                                             {"@@//hi:plugin", "kemlin::hi::Hi", "hi", Flag{1, 2}}});
  std::optional<std::uint8_t> tier;
  Scripts()[0] = [&](kecs::world& w) {
    if (!tier) return;
    w.component<Tier>("::kemlin::quality::ActiveTier").add(kecs::Singleton);
    w.set(Tier{*tier});
  };
  struct Case {
    const char* switches;
    std::optional<std::uint8_t> tier;
    std::vector<std::string> reasons;  // of on, off, hi; "" when imported
  };
  const Case cases[] = {
      {"", std::nullopt, {"", "flag off", "below tier"}},
      {"", 1, {"", "flag off", "below tier"}},
      {"", 2, {"", "flag off", ""}},
      {"", 3, {"", "flag off", ""}},
      {"off,hi", std::nullopt, {"", "", ""}},
      {"-on,-hi", 3, {"flag off", "flag off", "flag off"}},
  };
  for (const Case& c : cases) {
    tier = c.tier;
    kecs::world world;
    FeatureSwitches switches;
    ParseFeatureSwitches(c.switches, switches);
    const PluginLoad load = LoadPlugins(world, switches, product.product());
    ASSERT_EQ(load.error, "") << c.switches;
    std::vector<std::string> reasons;
    for (std::size_t i = 1; i < 4; ++i) {
      EXPECT_EQ(load.plugins[i].imported, load.plugins[i].reason.empty()) << c.switches;
      reasons.emplace_back(load.plugins[i].reason);
    }
    EXPECT_EQ(reasons, c.reasons) << "switches '" << c.switches << "'";
    EXPECT_TRUE(load.plugins[0].imported);
    EXPECT_EQ(load.plugins[0].feature, "");
  }
}

TEST_F(Loader, UnknownFeatureNamesTheProductsFlags) {
  const auto with_flags = BuildProduct("tiny", {{"@@//s:plugin", "kemlin::s::S", "startup", {}, true},
                                                {"@@//b:plugin", "kemlin::b::B", "beta", Flag{1, 0}},
                                                {"@@//a:plugin", "kemlin::a::A", "alpha", Flag{0, 3}}},
                                         {}, {2, 1, 0});
  const auto without = BuildProduct("bare", {{"@@//x:plugin", "kemlin::x::X"}});
  bool early_ran = false;
  Scripts()[0] = [&](kecs::world&) { early_ran = true; };
  {
    const testkit::ScopedEnv order_variable("KEMLIN_PLUGIN_ORDER", "mirror");
    kecs::world world;
    FeatureSwitches switches;
    ParseFeatureSwitches("beta,-startup", switches);
    const PluginLoad load = LoadPlugins(world, switches, with_flags.product());
    EXPECT_EQ(load.error, "unknown feature 'startup' (flags of tiny: beta alpha)");
    EXPECT_TRUE(early_ran);
  }
  {
    kecs::world world;
    FeatureSwitches switches;
    ParseFeatureSwitches("+ghost", switches);
    EXPECT_EQ(LoadPlugins(world, switches, without.product()).error, "unknown feature 'ghost' (flags of bare: none)");
  }
  {
    // Launch features set by an early plugin replace the command line's switches.
    Scripts()[0] = [](kecs::world& w) { w.set(LaunchFeatures{"alpha"}); };
    kecs::world world;
    RegisterLoaderComponents(world);
    FeatureSwitches switches;
    ParseFeatureSwitches("ghost", switches);
    const PluginLoad load = LoadPlugins(world, switches, with_flags.product());
    EXPECT_EQ(load.error, "");
    EXPECT_TRUE(load.plugins[2].imported);
  }
}

TEST_F(Loader, StartErrorStopsTheLoad) {
  const auto product = BuildProduct("tiny", {{"@@//a:plugin", "kemlin::a::A", {}, {}, false, {"kemlin::a::S"}},
                                             {"@@//b:plugin", "kemlin::b::B", {}, {}, false, {"kemlin::b::S"}},
                                             {"@@//c:plugin", "kemlin::c::C"}});
  bool task_ran = false;
  bool c_ran = false;
  Scripts()[0] = [&](kecs::world& w) {
    ProvideService(w, "kemlin::a::S");
    AddBootTask(w, {"warm", [&] { task_ran = true; }, {}});
  };
  Scripts()[1] = [](kecs::world& w) {
    ProvideService(w, "kemlin::b::S");
    w.set(StartError{"no device"});
  };
  Scripts()[2] = [&](kecs::world&) { c_ran = true; };
  kecs::world world;
  RegisterLoaderComponents(world);
  const PluginLoad load = LoadPlugins(world, {}, product.product());
  EXPECT_EQ(load.error, "@@//b:plugin: no device");
  EXPECT_TRUE(load.plugins[1].imported);
  EXPECT_FALSE(load.plugins[2].imported);
  EXPECT_FALSE(c_ran);
  EXPECT_FALSE(task_ran) << "queued boot tasks are dropped";
  EXPECT_EQ(SingletonPaths(world, load.singletons),
            (std::set<std::string>{"::kemlin::a::S"}));
  EXPECT_FALSE(world.get<BootTasks>()->open);
}

TEST_F(Loader, BootTasksRunAfterImportAndCountPerPlugin) {
  const auto product = BuildProduct("tiny", {{"@@//a:plugin", "kemlin::a::A"}, {"@@//b:plugin", "kemlin::b::B"}});
  std::vector<std::string> events;
  std::atomic<int> parallel_runs{0};
  Scripts()[0] = [&](kecs::world& w) {
    events.push_back("import a");
    AddBootTask(w, {"one", [&] { ++parallel_runs; }, [&](kecs::world&) { events.push_back("serial one"); }});
    AddBootTask(w, {"two", [&] { ++parallel_runs; }, {}});
  };
  Scripts()[1] = [&](kecs::world& w) {
    events.push_back("import b");
    AddBootTask(w, {"three", [&] { ++parallel_runs; }, [&](kecs::world&) { events.push_back("serial three"); }});
  };
  kecs::world world;
  const PluginLoad load = LoadPlugins(world, {}, product.product());
  ASSERT_EQ(load.error, "");
  EXPECT_EQ(parallel_runs.load(), 3);
  EXPECT_EQ(events, (std::vector<std::string>{"import a", "import b", "serial one", "serial three"}));
  EXPECT_EQ(load.plugins[0].boot_tasks, 2u);
  EXPECT_EQ(load.plugins[1].boot_tasks, 1u);
  EXPECT_GE(load.plugins[0].boot_task_ms, 0.0);

  // After the load a task runs at once; one without a parallel part is refused.
  bool now = false;
  EXPECT_TRUE(AddBootTask(world, {"late", [&] { now = true; }, {}}));
  EXPECT_TRUE(now);
  EXPECT_FALSE(AddBootTask(world, {"empty", {}, {}}));
}

TEST_F(Loader, WiringReportListsEveryFault) {
  struct Case {
    const char* name;
    std::vector<PluginSpec> plugins;
    std::vector<std::string> host;
    std::set<std::string> registered;  // services the imports really register
    const char* switches;
    std::string report;
  };
  const Case cases[] = {
      {"all well",
       {{"@@//a:plugin", "kemlin::a::A", {}, {}, false, {"kemlin::a::S"}, {"kemlin::h::H"}}},
       {"kemlin::h::H"},
       {"kemlin::a::S", "kemlin::h::H"},
       "",
       ""},
      {"host service missing, still satisfies requirements",
       {{"@@//a:plugin", "kemlin::a::A", {}, {}, false, {}, {"kemlin::h::H"}}},
       {"kemlin::h::H"},
       {},
       "",
       "plugin wiring:\n  the host provides kemlin::h::H, but no component has that path after import"},
      {"provider left out and nothing provides",
       {{"@@//a:plugin", "kemlin::a::A", "a", Flag{0, 0}, false, {"kemlin::a::S"}},
        {"@@//b:plugin", "kemlin::b::B", {}, {}, false, {"kemlin::b::S"}, {"kemlin::a::S", "kemlin::z::Z"}}},
       {},
       {},
       "",
       "plugin wiring:\n  @@//b:plugin provides kemlin::b::S, but no component has that path after import\n"
       "  @@//b:plugin requires kemlin::a::S, but its provider @@//a:plugin is not imported (flag off)\n"
       "  @@//b:plugin requires kemlin::z::Z, which nothing provides"},
      {"first provider counts",
       {{"@@//a:plugin", "kemlin::a::A", "a", Flag{1, 0}, false, {"kemlin::s::S"}},
        {"@@//b:plugin", "kemlin::b::B", {}, {}, false, {"kemlin::s::S"}},
        {"@@//c:plugin", "kemlin::c::C", {}, {}, false, {}, {"kemlin::s::S"}}},
       {},
       {"kemlin::s::S"},
       "-a",
       "plugin wiring:\n  @@//c:plugin requires kemlin::s::S, but its provider @@//a:plugin is not imported (flag off)"},
      {"a module is not a component",
       {{"@@//a:plugin", "kemlin::a::A", {}, {}, false, {"kemlin::a::A"}, {"kemlin::a::A"}}},
       {},
       {},
       "",
       "plugin wiring:\n  @@//a:plugin provides kemlin::a::A, but no component has that path after import"},
      {"a service named under its module is found there",
       {{"@@//c:plugin", "kemlin::c::Core", {}, {}, false, {}, {"kemlin::c::Core::Seed"}}},
       {"kemlin::c::Core::Seed"},
       {"kemlin::c::Core::Seed"},
       "",
       ""},
      {"a service named under its module is not found beside the module",
       {{"@@//c:plugin", "kemlin::c::Core", {}, {}, false, {}, {"kemlin::c::Core::Seed"}}},
       {"kemlin::c::Core::Seed"},
       {"kemlin::c::Seed"},
       "",
       "plugin wiring:\n  the host provides kemlin::c::Core::Seed, but no component has that path after import"},
  };
  for (const Case& c : cases) {
    const auto product = BuildProduct("tiny", c.plugins, c.host);
    for (std::size_t i = 0; i < c.plugins.size(); ++i) {
      const PluginSpec spec = c.plugins[i];
      const std::set<std::string> registered = c.registered;
      Scripts()[i] = [spec, registered](kecs::world& w) {
        w.entity("::" + spec.module).add(kecs::Module);
        for (const std::string& path : spec.provides) {
          if (registered.count(path)) ProvideService(w, path);
        }
      };
    }
    kecs::world world;
    // What no plugin provides, the world has before the load (as the host's own would).
    for (const std::string& path : c.registered) {
      const bool by_plugin = std::any_of(c.plugins.begin(), c.plugins.end(), [&](const PluginSpec& p) {
        return std::find(p.provides.begin(), p.provides.end(), path) != p.provides.end();
      });
      if (!by_plugin) ProvideService(world, path);
    }
    FeatureSwitches switches;
    ParseFeatureSwitches(c.switches, switches);
    EXPECT_EQ(LoadPlugins(world, switches, product.product()).error, c.report) << c.name;
  }
}

TEST_F(Loader, ImportReportTruncatesAfterSumming) {
  std::vector<PluginStart> records(4);
  records[0] = {"@@//a:plugin", "", true, {}, 19.99};
  records[1] = {"@@//b:plugin", "", true, {}, 20.0};
  records[2] = {"@@//c:plugin", "", true, {}, 35.7};
  records[3] = {"@@//d:plugin", "", false, kFlagOff, 0.0};
  EXPECT_EQ(ImportReport(records), "75 ms to import; slowest (ms): @@//c:plugin 35, @@//b:plugin 20");
  records.resize(1);
  EXPECT_EQ(ImportReport(records), "19 ms to import");
  EXPECT_EQ(ImportReport({}), "0 ms to import");
}

TEST_F(Loader, TagAndReportNamesFromLabels) {
  struct Case {
    std::string label;
    std::string tag;
    std::string report;
  };
  const Case cases[] = {
      {"@@//engine/anim:plugin", "plugin:engine.anim", "engine/anim"},
      {"@@//engine/render/plugin:backends_plugin", "plugin:engine.render.plugin", "engine/render/plugin+backends_plugin"},
      {"@@//game/vfx/explosions:smoke_plugin", "plugin:game.vfx.explosions", "game/vfx/explosions+smoke_plugin"},
      {"plain:plugin", "plugin:", "plain"},
      {"/", "plugin:", "/"},
      {"@@//", "plugin:", ""},
      {"@@//" + std::string(200, 'x') + ":plugin", "plugin:" + std::string(185, 'x'), std::string(200, 'x')},
  };
  for (const Case& c : cases) {
    const PluginTag tag = PluginTagName(c.label);
    EXPECT_EQ(tag.view(), c.tag) << c.label;
    if (tag.length < sizeof tag.text) {
      EXPECT_EQ(tag.text[tag.length], '\0');
    }
    EXPECT_EQ(BootReportName(c.label), c.report) << c.label;
  }
  EXPECT_EQ(PluginTagName("@@//" + std::string(200, 'x')).length, 192u);

  std::vector<PluginStart> records(3);
  records[0] = {"@@//a:plugin", "", true, {}, 1.5, 2, 0.25, -1, 7};
  records[1] = {"@@//b:plugin", "b", false, kFlagOff};
  records[2] = {"@@//c:extra", "", true, {}, 3.0};
  const std::vector<BootReportEntry> report = BuildBootReport(records);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].name, "a");
  EXPECT_EQ(report[0].boot_tasks, 2u);
  EXPECT_EQ(report[0].flecs_allocations, 7);
  EXPECT_EQ(report[0].heap_allocations, -1);
  EXPECT_EQ(report[1].name, "c+extra");
}

struct Health {
  int value = 0;
};

TEST_F(Loader, TeardownDeletesGameEntitiesThenServicesNewestFirst) {
  kecs::world world;
  std::vector<std::string> removed;
  auto service = [&](const std::string& path) {
    ProvideService(world, path);
    kecs::entity e = world.lookup("::" + path);
    e.on_remove<std::uint8_t>([&removed, path](kecs::entity, std::uint8_t&) { removed.push_back(path); });
    return e.id();
  };
  PluginLoad load;
  load.singletons = {service("kemlin::a::First"), service("kemlin::b::Second"), service("kemlin::c::Third")};

  kecs::entity unnamed = world.entity();
  world.entity().child_of(unnamed).add(kecs::Component);  // only named entities are searched
  kecs::entity game_object = world.entity("Player");
  game_object.set(Health{3});
  kecs::entity scope = world.entity("tools");
  kecs::entity inner = world.entity("::tools::inner");
  world.system_builder("::tools::inner::Tick").run([](kecs::iter& it) { while (it.next()) {} });

  // The game entities' removals come first, then the services, newest first.
  world.component<Health>().on_remove([&removed](kecs::entity, Health&) { removed.push_back("health"); });
  TearDownWorld(world, load);
  EXPECT_FALSE(world.is_alive(unnamed.id()));
  EXPECT_FALSE(world.is_alive(game_object.id()));
  EXPECT_TRUE(world.is_alive(scope.id()));
  EXPECT_TRUE(world.is_alive(inner.id()));
  EXPECT_EQ(removed, (std::vector<std::string>{"health", "kemlin::c::Third", "kemlin::b::Second", "kemlin::a::First"}));
  // A second teardown finds nothing left to do.
  removed.clear();
  TearDownWorld(world, load);
  EXPECT_TRUE(removed.empty());
}

}  // namespace
}  // namespace kemlin::plugin
