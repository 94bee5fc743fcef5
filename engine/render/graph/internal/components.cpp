#include "engine/render/graph/api/components.h"

#include <array>

#include "engine/ecs/api/traits.h"
#include "engine/render/graph/api/callbacks.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::graph {
namespace {

template <class T>
void RegisterLocal(kecs::world& world) {
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Local>(world.component<T>(kecs::root));
}

template <class T, class Map>
void InstallSlotHooks(kecs::world& world, Map& (*map)()) {
  kecs::component<T> component = world.component<T>(kecs::root);
  const kecs::type_hooks_t* hooks = kecs::get_hooks(world, component.id());
  if (hooks != nullptr && hooks->on_remove) return;
  component.on_remove([map](kecs::entity, T& value) { map().Erase(value.handle); });
  component.on_replace([map](kecs::entity, T& old_value, const T& new_value) {
    if (old_value.handle != new_value.handle) map().Erase(old_value.handle);
  });
}

struct Switch {
  bool PassToggles::*member;
  std::array<std::string_view, 2> prefixes;
};

constexpr std::array<Switch, 12> kSwitches{{
    {&PassToggles::ambient_occlusion, {"Gtao"}},
    {&PassToggles::global_illumination, {"Gi"}},
    {&PassToggles::reflections, {"Ssr"}},
    {&PassToggles::temporal_aa, {"TemporalAA"}},
    {&PassToggles::auto_exposure, {"LuminanceHistogram", "AutoExposure"}},
    {&PassToggles::bloom, {"Bloom"}},
    {&PassToggles::shadows, {"Shadow"}},
    {&PassToggles::cloud_shadows, {"CloudShadow"}},
    {&PassToggles::clouds, {"Clouds", "Cirrus"}},
    {&PassToggles::sky, {"Sky"}},
    {&PassToggles::subsurface, {"Subsurface"}},
    {&PassToggles::vfx, {"Vfx"}},
}};

}  // namespace

void RegisterComponents(kecs::world& world) {
  RegisterLocal<RenderPass>(world);
  RegisterLocal<Reads>(world);
  RegisterLocal<Writes>(world);
  RegisterLocal<Creates>(world);
  RegisterLocal<MinTier>(world);
  RegisterLocal<SideEffect>(world);
  RegisterLocal<AsyncCompute>(world);
  RegisterLocal<ParallelRecord>(world);
  RegisterLocal<PassGpuTime>(world);
  RegisterLocal<PassExecute>(world);
  RegisterLocal<PassPrecompile>(world);
  InstallSlotHooks<PassExecute>(world, &PassCallbacks);
  InstallSlotHooks<PassPrecompile>(world, &PrecompileCallbacks);
}

bool SwitchedOff(const PassToggles& toggles, std::string_view pass_name) {
  for (const Switch& entry : kSwitches) {
    if (toggles.*entry.member) continue;
    for (std::string_view prefix : entry.prefixes) {
      if (!prefix.empty() && pass_name.starts_with(prefix)) return true;
    }
  }
  return false;
}

}  // namespace kemlin::render::graph
