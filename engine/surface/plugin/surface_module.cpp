#include <memory>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/api/matter_table.h"
#include "engine/plugin/api/import.h"
#include "engine/surface/api/surface.h"
#include "engine/surface/api/surface_gpu.h"
#include "engine/surface/internal/data.h"
#include "engine/surface/internal/map.h"
#include "engine/surface/internal/state.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::surface {
namespace {

constexpr const char* kServicePath = "::kemlin::surface::SurfaceModule::SurfaceService";

template <class T>
kecs::entity RegisterDerived(kecs::world& world, const char* path = nullptr) {
  return ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world, path)));
}

template <class T>
kecs::entity RegisterShared(kecs::world& world) {
  kecs::entity component = ecs::Register<T>(world);
  ecs::AddTrait<ecs::trait::Persistent>(component);
  ecs::SetReplicated(component, ecs::kScopeEveryone);
  return ecs::SetSingleton(component);
}

void RunSurfaceApply(kecs::iter& it) {
  while (it.next()) {
  }
  kecs::world world = it.world();
  const SurfaceSettings* settings = world.get<SurfaceSettings>();
  const SurfaceRates* rates = world.get<SurfaceRates>();
  const detail::MapHandle* handle = world.get<detail::MapHandle>();
  if (settings == nullptr || rates == nullptr || handle == nullptr || handle->map == nullptr ||
      !world.has<SurfaceStats>()) {
    return;
  }
  world.set(handle->map->Apply(*rates));
}

}  // namespace

SurfaceModule::SurfaceModule(kecs::world& world) {
  world.import<ecs::Phases>();
  ecs::RegisterTraits(world);
  world.module<SurfaceModule>();

  RegisterShared<SurfaceSettings>(world);
  RegisterShared<SurfaceRates>(world);
  RegisterDerived<SurfaceStats>(world);
  RegisterDerived<SurfaceService>(world, kServicePath);
  RegisterDerived<detail::MapHandle>(world);
  RegisterDerived<matter::MatterTable>(world);

  if (!world.has<SurfaceSettings>()) world.set(SurfaceSettings{});
  if (!world.has<SurfaceRates>()) world.set(SurfaceRatesFromFade());
  world.set(SurfaceStats{});

  auto map = std::make_shared<detail::Map>(*world.get<SurfaceSettings>());
  SurfaceMap* service = map.get();
  world.set(detail::MapHandle{std::move(map)});
  world.set(SurfaceService{service});

  world.observer<const SurfaceSettings>("SurfaceConfigure")
      .event(kecs::OnSet)
      .each([](kecs::entity e, const SurfaceSettings& settings) {
        const detail::MapHandle* handle = e.world().get<detail::MapHandle>();
        if (handle != nullptr && handle->map != nullptr) handle->map->Configure(settings);
      });

  const kecs::entity apply = ecs::SystemKind<ecs::phase::PostSim>(world.system("SurfaceApply")).run(RunSurfaceApply);
  ecs::SystemReads<SurfaceSettings>(apply);
  ecs::SystemReads<SurfaceRates>(apply);
  ecs::SystemWrites<detail::MapHandle>(apply);
  ecs::SystemWrites<SurfaceService>(apply);
  ecs::SystemWrites<SurfaceStats>(apply);

  AddSurfaceState(world);
  ImportSurfaceGpu(world);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::surface::SurfaceModule",
                                               [](kecs::world& world) { world.import<SurfaceModule>(); });

}  // namespace
}  // namespace kemlin::surface
