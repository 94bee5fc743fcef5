#include "engine/render/pass/api/passes.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/render/api/services.h"
#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/pass_state.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/render/pass/api/unload_hooks.h"
#include "engine/tune/api/describe.h"
#include "engine/tune/api/tunable.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::render::pass {
namespace {

using graph::PassToggles;

// A game world whose render world is a world of its own.
struct TwoWorlds {
  TwoWorlds() {
    ecs::AddTrait<ecs::trait::Local>(ecs::Register<RenderWorldRef>(game));
    game.set(RenderWorldRef{&render});
  }
  // Runs the game world's extract steps, as the render module does each frame.
  void RunExtracts() {
    const Extracts* extracts = game.get<Extracts>();
    if (extracts == nullptr) return;
    for (const Extract& entry : extracts->entries) entry.function(game, render);
  }
  kecs::world render;
  kecs::world game;
};

std::vector<kecs::entity_t> PassesNamed(const kecs::world& world, const std::string& name) {
  std::vector<kecs::entity_t> found;
  world.each<const graph::RenderPass>([&](kecs::entity e, const graph::RenderPass&) {
    if (e.name() == name) found.push_back(e.id());
  });
  return found;
}

bool AllOn(const PassToggles& t) {
  return t.async_compute && t.ambient_occlusion && t.global_illumination && t.reflections && t.temporal_aa &&
         t.auto_exposure && t.bloom && t.shadows && t.cloud_shadows && t.clouds && t.sky && t.subsurface && t.vfx;
}

TEST(PassesModule, SetsBothWorldsUp) {
  TwoWorlds w;
  w.game.import<Passes>();

  ASSERT_NE(w.game.get<PassToggles>(), nullptr);
  ASSERT_NE(w.render.get<PassToggles>(), nullptr) << "copied at once";
  EXPECT_TRUE(AllOn(*w.game.get<PassToggles>()));
  EXPECT_TRUE(AllOn(*w.render.get<PassToggles>()));
  EXPECT_EQ(w.game.get<Extracts>()->entries.size(), 1u);

  // The toggles are tunables with their members in order and a help line each.
  const kecs::entity toggles = w.game.component<PassToggles>(kecs::root);
  EXPECT_TRUE(toggles.has<tune::Tunable>());
  const std::vector<kecs::meta::member_info> members = kecs::meta::members_of(w.game, toggles.id());
  ASSERT_EQ(members.size(), 13u);
  EXPECT_EQ(members.front().name, "async_compute");
  EXPECT_EQ(members[5].name, "auto_exposure");
  EXPECT_EQ(members.back().name, "vfx");
  const tune::Brief* brief = w.game.entity(members[5].entity).get<tune::Brief>();
  ASSERT_NE(brief, nullptr);
  EXPECT_EQ(std::string(brief->text), "LuminanceHistogram and AutoExposure.");

  // The render world has the shared states and the reset pass first of all passes.
  ASSERT_NE(w.render.get<ConstantPool>(), nullptr);
  ASSERT_NE(w.render.get<SeenResources>(), nullptr);
  EXPECT_EQ(w.game.get<ConstantPool>(), nullptr);
  const std::vector<kecs::entity_t> reset = PassesNamed(w.render, "PassConstantsReset");
  ASSERT_EQ(reset.size(), 1u);
  const kecs::entity pass = w.render.entity(reset[0]);
  EXPECT_TRUE(pass.has<graph::SideEffect>());
  EXPECT_EQ(pass.get<graph::RenderPass>()->stage, 0);
  EXPECT_EQ(pass.get<graph::RenderPass>()->order, -32768);
  EXPECT_FALSE(pass.has<Declaration>());

  // Its callback ages the shared states.
  SeenResources::State& seen = *w.render.get<SeenResources>()->state;
  const graph::PassCallback* callback = graph::GetPassCallback(pass.get<graph::PassExecute>()->handle);
  ASSERT_NE(callback, nullptr);
  (*callback)(graph::PassContext{});
  EXPECT_EQ(seen.frame, 1u);

  const hotreload::UnloadHooks* hooks = w.game.get<hotreload::UnloadHooks>();
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(hooks->hooks, std::vector<hotreload::UnloadHook>{&DropModuleCallbacks});
  EXPECT_NE(w.game.lookup("::kemlin::hotreload::UnloadHooks").id(), 0u);
}

TEST(PassesModule, TogglesSetBeforeTheImportAreKeptAndMirrored) {
  TwoWorlds w;
  PassToggles toggles;
  toggles.bloom = false;
  toggles.async_compute = false;
  w.game.set(toggles);
  w.game.import<Passes>();
  EXPECT_FALSE(w.game.get<PassToggles>()->bloom);
  ASSERT_NE(w.render.get<PassToggles>(), nullptr);
  EXPECT_FALSE(w.render.get<PassToggles>()->bloom);
  EXPECT_FALSE(w.render.get<PassToggles>()->async_compute);
  EXPECT_TRUE(w.render.get<PassToggles>()->sky);

  // Later changes travel with the extraction, and removal too.
  w.game.get_mut<PassToggles>()->sky = false;
  w.RunExtracts();
  EXPECT_FALSE(w.render.get<PassToggles>()->sky);
  w.game.remove<PassToggles>();
  w.RunExtracts();
  EXPECT_EQ(w.render.get<PassToggles>(), nullptr);
}

TEST(PassesModule, ASecondGameWorldSharesTheRenderWorldsSetUp) {
  TwoWorlds w;
  w.game.import<Passes>();
  kecs::world other;
  ecs::Register<RenderWorldRef>(other);
  other.set(RenderWorldRef{&w.render});
  const auto* state = w.render.get<ConstantPool>()->state.get();
  other.import<Passes>();

  ASSERT_NE(other.get<PassToggles>(), nullptr);
  EXPECT_EQ(other.get<Extracts>()->entries.size(), 1u);
  ASSERT_NE(other.get<hotreload::UnloadHooks>(), nullptr);
  EXPECT_EQ(PassesNamed(w.render, "PassConstantsReset").size(), 1u);
  EXPECT_EQ(w.render.get<ConstantPool>()->state.get(), state);

  // One observer set: a pass is derived once, and one record slot is owned.
  kecs::entity e = w.render.entity("P");
  e.set(Declaration{});
  e.set(Record{AddRecordCallback([](Recorder&) {})});
  EXPECT_TRUE(e.has<graph::PassExecute>());
}

TEST(PassesModule, AWorldWithoutRenderWorldIsItsOwnRenderWorld) {
  kecs::world world;
  world.import<Passes>();
  EXPECT_NE(world.get<ConstantPool>(), nullptr);
  EXPECT_EQ(world.get<Extracts>(), nullptr) << "nothing to mirror";
  EXPECT_EQ(PassesNamed(world, "PassConstantsReset").size(), 1u);
  EXPECT_NE(world.lookup("::PassConstantsReset").id(), 0u) << "made at the root, not in the module";
  world.import<Passes>();
  EXPECT_EQ(PassesNamed(world, "PassConstantsReset").size(), 1u);
}

TEST(PassesModule, RecordSlotsAreOwnedAndFreed) {
  kecs::world world;
  world.import<Passes>();
  kecs::entity e = world.entity("P");
  const SlotHandle first = AddRecordCallback([](Recorder&) {});
  e.set(Record{first});
  ASSERT_NE(e.get<OwnedRecord>(), nullptr);
  EXPECT_EQ(e.get<OwnedRecord>()->handle, first);

  e.set(Record{first});
  EXPECT_NE(GetRecordCallback(first), nullptr) << "the same handle again frees nothing";

  const SlotHandle second = AddRecordCallback([](Recorder&) {});
  e.set(Record{second});
  EXPECT_EQ(GetRecordCallback(first), nullptr);
  EXPECT_NE(GetRecordCallback(second), nullptr);
  EXPECT_EQ(e.get<OwnedRecord>()->handle, second);

  // The freed slot goes to the next callback; the stale handle must not free it again.
  const SlotHandle third = AddRecordCallback([](Recorder&) {});
  EXPECT_EQ(third.index(), first.index());
  e.set(Record{second});
  EXPECT_NE(GetRecordCallback(third), nullptr);
  RecordCallbacks().Erase(third);

  e.destruct();
  EXPECT_EQ(GetRecordCallback(second), nullptr) << "deleting the pass frees its slot";

  kecs::entity removed = world.entity("Q");
  const SlotHandle handle = AddRecordCallback([](Recorder&) {});
  removed.set(Record{handle});
  removed.remove<Record>();
  EXPECT_EQ(GetRecordCallback(handle), nullptr);
  EXPECT_TRUE(removed.has<OwnedRecord>());
}

TEST(PassesModule, PassesDeclaredBeforeTheImportAreDerivedAtOnce) {
  kecs::world world;
  kecs::entity early = world.entity("Early");
  early.set(Declaration{});
  early.set(Record{AddRecordCallback([](Recorder&) {})});
  kecs::entity half = world.entity("Half");
  half.set(Declaration{});
  world.import<Passes>();
  EXPECT_TRUE(early.has<graph::RenderPass>());
  EXPECT_TRUE(early.has<graph::PassExecute>());
  EXPECT_TRUE(early.has<OwnedRecord>());
  EXPECT_FALSE(half.has<graph::RenderPass>()) << "no Record, no pass";
}

TEST(PassesModule, PassesDeclaredWhileDeferredAreDerivedWhenTheChangesApply) {
  kecs::world world;
  world.import<Passes>();
  world.defer_begin();
  kecs::entity e = world.entity("Deferred");
  e.set(Declaration{});
  const SlotHandle handle = AddRecordCallback([](Recorder&) {});
  e.set(Record{handle});
  world.defer_end();
  EXPECT_TRUE(e.has<graph::RenderPass>());
  ASSERT_TRUE(e.has<graph::PassExecute>());
  EXPECT_NE(graph::GetPassCallback(e.get<graph::PassExecute>()->handle), nullptr);
  ASSERT_TRUE(e.has<OwnedRecord>());
  EXPECT_EQ(e.get<OwnedRecord>()->handle, handle);
}

TEST(PassesModule, IsImportableByName) {
  const plugin::ImportFunction import = plugin::FindImport("kemlin::render::pass::Passes");
  ASSERT_NE(import, nullptr);
  kecs::world world;
  import(world);
  EXPECT_NE(world.get<ConstantPool>(), nullptr);
}

// The probe library's entry points.
struct Probe {
  explicit Probe(const char* path) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) return;
    make_record = reinterpret_cast<void (*)(RecordCallback*)>(::dlsym(handle, "unload_probe_record"));
    released = reinterpret_cast<int (*)()>(::dlsym(handle, "unload_probe_released"));
    extract = reinterpret_cast<ExtractFunction>(::dlsym(handle, "unload_probe_extract"));
  }
  ~Probe() {
    if (handle != nullptr) ::dlclose(handle);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  SlotHandle AddRecord() const {
    RecordCallback callback;
    make_record(&callback);
    return AddRecordCallback(std::move(callback));
  }

  void* handle;
  void (*make_record)(RecordCallback*) = nullptr;
  int (*released)() = nullptr;
  ExtractFunction extract = nullptr;
};

void LocalExtract(kecs::world&, kecs::world&) {}
void OtherLocalExtract(kecs::world&, kecs::world&) {}

TEST(PassesModule, DropModuleCallbacksDropsWhatAnUnloadingModuleHolds) {
  TwoWorlds w;
  w.game.import<Passes>();
  w.render.set(CommandTrace{});
  Probe probe(KEMLIN_UNLOAD_PROBE);
  ASSERT_NE(probe.handle, nullptr) << ::dlerror();
  ASSERT_NE(probe.make_record, nullptr);
  const void* module = hotreload::CodeModuleOf(reinterpret_cast<const void*>(probe.make_record));
  ASSERT_NE(module, nullptr);
  ASSERT_NE(module, hotreload::CodeModuleOf(reinterpret_cast<const void*>(&LocalExtract)));

  auto declare = [&](const char* name, SlotHandle record) {
    kecs::entity e = w.render.entity(name);
    e.set(Declaration{});
    e.set(Record{record});
    return e;
  };
  const SlotHandle probe_record = probe.AddRecord();
  kecs::entity from_probe = declare("FromProbe", probe_record);
  const SlotHandle second_probe_record = probe.AddRecord();
  kecs::entity also_from_probe = declare("AlsoFromProbe", second_probe_record);
  kecs::entity local = declare("Local", AddRecordCallback([](Recorder& r) { r.NativeCommands(); }));
  kecs::entity empty = declare("Empty", AddRecordCallback(RecordCallback{}));
  kecs::entity stale = w.render.entity("Stale");
  stale.set(Record{SlotHandle::Make(probe_record.index(), probe_record.generation() + 2)});

  Extracts& extracts = *w.game.get_mut<Extracts>();
  extracts.entries.push_back({&LocalExtract, 100});
  extracts.entries.push_back({probe.extract, 101});
  extracts.entries.push_back({&OtherLocalExtract, 102});
  extracts.entries.push_back({probe.extract, 103});

  // The probe's callbacks record like any other until the module goes.
  const graph::PassCallback* callback = graph::GetPassCallback(from_probe.get<graph::PassExecute>()->handle);
  graph::PassResources resources;
  (*callback)(graph::PassContext{nullptr, &resources});
  EXPECT_EQ(w.render.get<CommandTrace>()->lines, std::vector<std::string>{"FromProbe: native commands"});

  // A module that holds nothing (the C library), or none at all, changes nothing.
  const SlotHandle local_execute = local.get<graph::PassExecute>()->handle;
  const void* libc = hotreload::CodeModuleOf(reinterpret_cast<const void*>(&::dlopen));
  ASSERT_NE(libc, nullptr);
  ASSERT_NE(libc, module);
  for (const void* other : {libc, static_cast<const void*>(nullptr)}) {
    DropModuleCallbacks(w.game, other);
    EXPECT_TRUE(from_probe.has<Record>());
    EXPECT_TRUE(local.has<Record>());
    EXPECT_EQ(w.game.get<Extracts>()->entries.size(), 5u);
  }

  const hotreload::UnloadHooks& hooks = *w.game.get<hotreload::UnloadHooks>();
  ASSERT_EQ(hooks.hooks.size(), 1u);
  hooks.hooks[0](w.game, module);

  for (kecs::entity e : {from_probe, also_from_probe}) {
    EXPECT_FALSE(e.has<Record>()) << e.name();
    EXPECT_FALSE(e.has<graph::PassExecute>()) << e.name();
    EXPECT_TRUE(e.has<Declaration>()) << e.name();
  }
  EXPECT_EQ(GetRecordCallback(probe_record), nullptr);
  EXPECT_EQ(GetRecordCallback(second_probe_record), nullptr);
  EXPECT_EQ(probe.released(), 2) << "both callables destroyed while the module was loaded";

  EXPECT_TRUE(local.has<Record>());
  EXPECT_EQ(local.get<graph::PassExecute>()->handle, local_execute);
  EXPECT_TRUE(empty.has<Record>()) << "an empty callable is left alone";
  EXPECT_TRUE(stale.has<Record>()) << "a stale handle is left alone";

  std::vector<std::uint64_t> keys;
  for (const Extract& entry : w.game.get<Extracts>()->entries) keys.push_back(entry.key);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1], 100u);
  EXPECT_EQ(keys[2], 102u);
}

}  // namespace
}  // namespace kemlin::render::pass
