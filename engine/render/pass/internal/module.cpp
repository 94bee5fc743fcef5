#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "engine/ecs/api/traits.h"
#include "engine/render/api/extracts.h"
#include "engine/render/api/services.h"
#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/pass_toggles.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/derive.h"
#include "engine/render/pass/api/pass_state.h"
#include "engine/render/pass/api/passes.h"
#include "engine/render/pass/api/unload_hooks.h"
#include "engine/tune/api/describe.h"
#include "engine/tune/api/tunable.h"

namespace kemlin::render::pass {
namespace {

using graph::PassToggles;

struct Toggle {
  ecs::MemberDecl member;
  const char* help;
};

constexpr std::array<Toggle, 13> kToggles{{
    {ecs::Member<bool>("async_compute", offsetof(PassToggles, async_compute)),
     "AsyncCompute passes on the compute queue (off: graphics queue)."},
    {ecs::Member<bool>("ambient_occlusion", offsetof(PassToggles, ambient_occlusion)), "GTAO passes."},
    {ecs::Member<bool>("global_illumination", offsetof(PassToggles, global_illumination)), "GI passes."},
    {ecs::Member<bool>("reflections", offsetof(PassToggles, reflections)), "Screen-space reflection passes."},
    {ecs::Member<bool>("temporal_aa", offsetof(PassToggles, temporal_aa)), "TemporalAA."},
    {ecs::Member<bool>("auto_exposure", offsetof(PassToggles, auto_exposure)),
     "LuminanceHistogram and AutoExposure."},
    {ecs::Member<bool>("bloom", offsetof(PassToggles, bloom)), "Bloom."},
    {ecs::Member<bool>("shadows", offsetof(PassToggles, shadows)), "Shadow passes."},
    {ecs::Member<bool>("cloud_shadows", offsetof(PassToggles, cloud_shadows)), "Cloud shadow passes."},
    {ecs::Member<bool>("clouds", offsetof(PassToggles, clouds)), "Volumetric clouds and cirrus."},
    {ecs::Member<bool>("sky", offsetof(PassToggles, sky)), "Sky passes."},
    {ecs::Member<bool>("subsurface", offsetof(PassToggles, subsurface)), "Subsurface scattering."},
    {ecs::Member<bool>("vfx", offsetof(PassToggles, vfx)), "VFX simulation and drawing."},
}};

template <class T, class Trait>
kecs::entity RegisterWith(const kecs::world& world) {
  return ecs::AddTrait<Trait>(ecs::Register<T>(world));
}

template <class T, class Trait>
kecs::entity RegisterSingleton(const kecs::world& world) {
  return ecs::SetSingleton(RegisterWith<T, Trait>(world));
}

kecs::world RenderWorldOf(kecs::world& game) {
  kecs::world* separate = SeparateRenderWorld(game);
  return separate != nullptr ? *separate : game;
}

kecs::entity RegisterPassToggles(const kecs::world& world) {
  kecs::entity component = RegisterWith<PassToggles, ecs::trait::Local>(world);
  std::array<ecs::MemberDecl, kToggles.size()> members{};
  for (std::size_t i = 0; i < kToggles.size(); ++i) members[i] = kToggles[i].member;
  ecs::detail::ReflectMemberTable(component, members.data(), members.size());
  return component;
}

void AddUnloadHook(kecs::world& game) {
  RegisterSingleton<hotreload::UnloadHooks, ecs::trait::Local>(game);
  auto& hooks = game.ensure<hotreload::UnloadHooks>().hooks;
  if (std::find(hooks.begin(), hooks.end(), &DropModuleCallbacks) == hooks.end())
    hooks.push_back(&DropModuleCallbacks);
}

void AddToggles(kecs::world& game, const kecs::world& render) {
  kecs::entity toggles = RegisterPassToggles(game);
  if (!game.has<PassToggles>()) game.set(PassToggles{});
  tune::RegisterTypes(game);
  toggles.add<tune::Tunable>();
  for (const Toggle& toggle : kToggles) tune::DescribeTunable(toggles, toggle.member.name, {}, toggle.help);

  if (render.impl() == game.impl()) return;
  const kecs::entity mirrored = RegisterWith<PassToggles, ecs::trait::Local>(render);
  RegisterSingleton<Extracts, ecs::trait::Local>(game);
  kecs::world render_handle = render;
  if (AddExtract(game, &CopyPassToggles, mirrored.id())) CopyPassToggles(game, render_handle);
}

Renderer* RendererOf(const kecs::world& game, const kecs::world& render) {
  if (const Service* service = game.get<Service>()) return service->renderer;
  if (const Service* service = render.get<Service>()) return service->renderer;
  return nullptr;
}

void AddResetPass(const kecs::world& render) {
  std::pair<std::shared_ptr<ConstantPool::State>, std::shared_ptr<SeenResources::State>> states{
      render.get<ConstantPool>()->state, render.get<SeenResources>()->state};
  kecs::entity reset = render.entity("::PassConstantsReset");
  reset.add<graph::SideEffect>();
  reset.set(graph::RenderPass{0, -32768});
  reset.set(graph::PassExecute{graph::AddPassCallback(
      [states = std::move(states)](const graph::PassContext&) { ResetPassState(*states.first, *states.second); })});
}

void AddObservers(const kecs::world& render, Renderer* renderer) {
  render.observer<const Record>("OwnRecordSlots")
      .event(kecs::OnSet)
      .yield_existing()
      .each([](kecs::entity e, const Record& record) {
        const SlotHandle handle = record.callback;
        if (const OwnedRecord* owned = e.get<OwnedRecord>()) {
          if (owned->handle == handle) return;
          RecordCallbacks().Erase(owned->handle);
        }
        e.set(OwnedRecord{handle});
      });
  render.observer<const Record>("FreeRecordSlots").event(kecs::OnRemove).each([](kecs::entity, const Record& record) {
    RecordCallbacks().Erase(record.callback);
  });
  render.observer<const Declaration, const Record>("DerivePasses")
      .event(kecs::OnSet)
      .yield_existing()
      .each([renderer](kecs::entity e, const Declaration& declaration, const Record& record) {
        // Copies: deriving moves the entity to other tables under the references.
        const Declaration declared = declaration;
        const Record recorded = record;
        kecs::world world = e.world();
        Derive(world, e, renderer, declared, recorded);
      });
}

}  // namespace

Passes::Passes(kecs::world& world) {
  world.module<Passes>();
  AddUnloadHook(world);
  kecs::world render = RenderWorldOf(world);
  graph::RegisterComponents(render);
  AddToggles(world, render);

  RegisterWith<Declaration, ecs::trait::Local>(render);
  RegisterWith<Record, ecs::trait::Local>(render);
  RegisterWith<OwnedRecord, ecs::trait::Local>(render);
  RegisterSingleton<CommandTrace, ecs::trait::Local>(render);
  RegisterSingleton<ConstantPool, ecs::trait::Derived>(render);
  // An earlier import (another game world) has set this render world up.
  if (render.has<ConstantPool>()) return;

  render.set(ConstantPool{});
  RegisterSingleton<SeenResources, ecs::trait::Derived>(render);
  if (!render.has<SeenResources>()) render.set(SeenResources{});
  AddResetPass(render);
  AddObservers(render, RendererOf(world, render));
}

void CopyPassToggles(kecs::world& game, kecs::world& render) {
  if (const PassToggles* toggles = game.get<PassToggles>()) {
    render.set(*toggles);
  } else if (render.has<PassToggles>()) {
    render.remove<PassToggles>();
  }
}

void DropModuleCallbacks(kecs::world& game, const void* module) {
  // Null names no module; addresses that no module holds would otherwise match it.
  if (module == nullptr) return;
  kecs::world render = RenderWorldOf(game);
  std::vector<kecs::entity_t> owned;
  render.each<const Record>([&](kecs::entity e, const Record& record) {
    const RecordCallback* callback = GetRecordCallback(record.callback);
    if (callback == nullptr || !*callback) return;
    if (hotreload::CodeModuleOf(&callback->target_type()) == module) owned.push_back(e.id());
  });
  for (const kecs::entity_t id : owned) {
    // Record first: its callable is destroyed while its code is still loaded.
    render.entity(id).remove<Record>();
    render.entity(id).remove<graph::PassExecute>();
  }

  if (Extracts* extracts = game.get_mut<Extracts>()) {
    std::erase_if(extracts->entries, [module](const Extract& entry) {
      return entry.function != nullptr &&
             hotreload::CodeModuleOf(reinterpret_cast<const void*>(entry.function)) == module;
    });
  }
}

}  // namespace kemlin::render::pass
