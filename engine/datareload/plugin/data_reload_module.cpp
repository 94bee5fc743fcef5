#include "engine/datareload/api/data_reload.h"

#include "engine/datareload/api/data_file.h"
#include "engine/datareload/internal/kecs_data_world.h"
#include "engine/datareload/internal/reloader.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/singleton.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace kemlin::datareload {
namespace {

// Owns the reloader; the world's last owner of it.
struct ReloaderHandle {
  std::shared_ptr<Reloader> reloader;
};

// The reloader with the world views it needs, destroyed together.
struct ReloaderBundle {
  explicit ReloaderBundle(const kecs::world& world_view, std::string root)
      : world(world_view), data_world(world_view), reloader(MakeReloader(std::move(root), 1)) {}
  kecs::world world;
  KecsDataWorld data_world;
  std::unique_ptr<ReloaderImpl> reloader;
};

std::atomic<HeapAllocationCounter> g_heap_counter{nullptr};

// The value of the singleton component found at a path, or null.
const void* SingletonAt(const kecs::world& world, const char* path) {
  const kecs::entity component = world.lookup(path);
  if (component.id() == 0) return nullptr;
  return component.get(component.id());
}

ReloaderImpl* ServiceReloader(const kecs::world& world) {
  const auto* service = static_cast<const Service*>(SingletonAt(world, "::kemlin::datareload::Service"));
  return service != nullptr ? static_cast<ReloaderImpl*>(service->reloader) : nullptr;
}

void WatchQualityFiles(ReloaderImpl& reloader) {
  QualityFileRegistry& registry = GetQualityFileRegistry();
  for (std::size_t i = 0; i < registry.count; ++i) {
    DataFileRegistration entry = registry.entries[i];
    const ApplyFunctionPointer apply = entry.apply;
    entry.apply = nullptr;
    reloader.AddRegistration(entry, [apply](World& target, std::span<const std::byte> bytes) -> std::string {
      if (apply == nullptr) return "no apply function";
      std::string refusal = apply(target, bytes);
      if (!refusal.empty()) return refusal;
      // Modules following the active tier pick their rows again from the new data.
      const kecs::entity_t tier = ecs::FindComponent(target, "::kemlin::quality::ActiveTier");
      if (tier != 0 && target.entity(tier).has(tier)) target.entity(tier).modified(tier);
      return {};
    });
  }
  registry.closed = true;
}

}  // namespace

std::string ModuleOfDataPath(const std::string& json_path) {
  const auto before = [&](const char* marker) -> std::optional<std::string> {
    const std::size_t at = json_path.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return json_path.substr(0, at);
  };
  if (json_path.size() >= 10) {
    if (auto part = before("/internal/")) return *part;
  }
  if (json_path.size() >= 5) {
    if (auto part = before("/api/")) return *part;
    if (json_path.size() >= 7) {
      if (auto part = before("/tests/")) return *part;
    }
  }
  const std::size_t slash = json_path.rfind('/');
  return slash == std::string::npos ? std::string() : json_path.substr(0, slash);
}

void SetHeapAllocationCounter(HeapAllocationCounter counter) { g_heap_counter.store(counter); }

void WatchFile(const kecs::world& world, std::string json_path, std::string fbs_path, ApplyFunction apply) {
  if (ReloaderImpl* reloader = ServiceReloader(world))
    reloader->Watch(std::move(json_path), std::move(fbs_path), std::move(apply));
}

DataReloadModule::DataReloadModule(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<DataReloadModule>();
  ecs::RegisterTraits(world);
  const kecs::entity service = world.component<Service>(kecs::root);
  const kecs::entity handle = world.component<ReloaderHandle>("::kemlin::datareload::ReloaderHandle");
  const kecs::entity boot = world.component<DataBoot>(kecs::root);
  for (kecs::entity component : {service, handle, boot}) ecs::AddTrait<ecs::trait::Derived>(component);
  ecs::SetSingleton(handle);
  ecs::SetSingleton(boot);

  const std::string root = BuildWorkspaceDirectory();
  auto bundle = std::make_shared<ReloaderBundle>(world, root);
  std::shared_ptr<ReloaderImpl> reloader(bundle, bundle->reloader.get());
  reloader->world = &bundle->world;
  reloader->data_world = &bundle->data_world;

  WatchQualityFiles(*reloader);

  DataBoot data_boot;
  const HeapAllocationCounter counter = g_heap_counter.load();
  DataFileRegistry& registry = GetDataFileRegistry();
  for (std::size_t i = 0; i < registry.count; ++i) {
    const DataFileRegistration& entry = registry.entries[i];
    const std::int64_t before = counter != nullptr ? counter() : -1;
    reloader->AddRegistration(entry, entry.apply != nullptr ? ApplyFunction(entry.apply) : ApplyFunction());
    if (before < 0) continue;
    const std::int64_t increase = counter() - before;
    const std::string module = ModuleOfDataPath(entry.json_path != nullptr ? entry.json_path : "");
    auto found = std::find_if(data_boot.entries.begin(), data_boot.entries.end(),
                              [&](const DataBootEntry& existing) { return existing.module == module; });
    if (found == data_boot.entries.end()) found = data_boot.entries.insert(data_boot.entries.end(), {module, 0});
    found->heap_allocations += increase;
  }
  std::sort(data_boot.entries.begin(), data_boot.entries.end(),
            [](const DataBootEntry& a, const DataBootEntry& b) { return a.module < b.module; });
  registry.closed = true;

  world.set(Service{reloader.get()});
  world.set(ReloaderHandle{reloader});
  world.set(std::move(data_boot));

  if (root.empty()) {
    world.system_builder("ExposeEmbeddedData")
        .kind<ecs::phase::FrameBegin>()
        .immediate()
        .run([done = false](kecs::iter& it) mutable {
          while (it.next()) {
          }
          if (done) return;
          done = true;
          const kecs::world target = it.world();
          const Service* service = target.get<Service>();
          if (service != nullptr && service->reloader != nullptr &&
              SingletonAt(target, "::kemlin::devui::DevUiSettings") != nullptr)
            static_cast<ReloaderImpl*>(service->reloader)->ExposeEmbedded();
        });
  }
  // Immediate: a changed file can hold objects that were not there before, and their data
  // components are made while the file is applied, which a deferred system cannot do.
  world.system_builder("ApplyChangedData").kind<ecs::phase::FrameBegin>().immediate().run([](kecs::iter& it) {
    while (it.next()) {
    }
    const Service* service = it.world().get<Service>();
    if (service == nullptr || service->reloader == nullptr) return;
    auto* loader = static_cast<ReloaderImpl*>(service->reloader);
    loader->ApplyChanged(*loader->world);
  });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::datareload::DataReloadModule",
                                               [](kecs::world& world) { world.import<DataReloadModule>(); });

}  // namespace
}  // namespace kemlin::datareload
