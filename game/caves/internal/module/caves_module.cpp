#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/landing.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/wait.h"
#include "engine/log/api/log.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "engine/vfx/api/surface_material.h"
#include "game/caves/api/caves.h"
#include "game/caves/internal/cave_rock_data_file.h"
#include "game/foliage/trees/api/lands_bodies.h"
#include "game/terrain/api/terrain.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::caves {
namespace internal {

struct Pending {
  kecs::entity_t site = 0;
  std::shared_ptr<jobs::Landing<Built>> landing;
};

// Between BuildCaves, the landing and the reloaded-chunk observer.
struct CavesBuilding {
  std::map<CaveChunk, HoleMask> cuts;  // the union of every landed cave's cuts per chunk
  std::vector<Pending> pending;        // builds in flight, in the order they started
};

// A landed cave waiting for the drawing side (no render mesh is built yet).
struct CaveDraw {
  kecs::entity_t entity = 0;
  bool uploaded = false;
  std::uint32_t material_set = 0;
  std::uint32_t instance = 0;
  std::array<double, 3> position{0, 0, 0};
};
struct CavesDrawing {
  std::vector<CaveDraw> draws;
};

}  // namespace internal
namespace {

using internal::CavesBuilding;
using internal::CavesDrawing;

std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::int64_t FloorDiv64(std::int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

// The loaded chunks of one run.
struct ChunkMaps {
  std::map<CaveChunk, kecs::entity_t> entities;
  std::map<CaveChunk, const worldgen::TerrainChunkData*> data;
};

double HeightAt(const ChunkMaps& maps, std::int64_t x, std::int64_t z) {
  const std::int64_t cx = FloorDiv64(x), cz = FloorDiv64(z);
  const worldgen::TerrainChunkData* chunk =
      maps.data.at(CaveChunk{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)});
  return static_cast<double>(chunk->heights[(x - 64 * cx) + 65 * (z - 64 * cz)]) * 0.01;
}

void LandCave(kecs::world& world, kecs::entity site, Built& built, const ChunkMaps& maps) {
  physics::BodyId body = physics::kNoBody;
  const physics::Service* service = world.get<physics::Service>();
  if (service != nullptr && service->world != nullptr && built.collider) {
    body = service->world->AddBody(built.collider, built.position, 0, {0.0f, 0.0f, 0.0f, 1.0f});
  }
  if (body != physics::kNoBody) {
    const config::CaveRock* rock = CaveRockRoot();
    const std::uint64_t key =
        rock->matter() != nullptr ? Fnv1a64(std::string_view(rock->matter()->c_str(), rock->matter()->size())) : 0;
    world.entity().set(vfx::SurfaceMaterial{body, key, 0});
  }

  CavesBuilding& building = *world.get_mut<CavesBuilding>();
  for (const auto& [chunk, mask] : built.holes) {
    auto [it, added] = building.cuts.try_emplace(chunk);
    if (added) it->second.fill(0);
    for (std::size_t w = 0; w < mask.size(); ++w) it->second[w] |= mask[w];
    const auto loaded = maps.entities.find(chunk);
    if (loaded != maps.entities.end()) terrain::SetChunkHoleMask(world.entity(loaded->second), it->second);
  }

  MergeColumns(world.get_mut<CaveColumns>()->columns, built.columns);

  site.set(CaveBuilt{built.position[0], built.position[1], built.position[2], body, built.triangles,
                     built.samples_cut});
  world.get_mut<CavesDrawing>()->draws.push_back(internal::CaveDraw{site.id(), false, 0, 0, built.position});
  KEMLIN_LOG_INFO("caves: cave at ({:.0f}, {:.1f}, {:.0f}) landed: {} triangles, {} terrain samples cut",
                  built.position[0], built.position[1], built.position[2], built.triangles, built.samples_cut);
}

// Plans the site and samples its ground; false while a chunk under it is missing.
bool PrepareBuild(const CaveSite& site, const ChunkMaps& maps, BuildInput& input) {
  input.plan = PlanCave(site.seed, site.yaw_deg, site.depth_m, site.length_m);
  const CavePlan& plan = input.plan;
  const auto X = static_cast<std::int64_t>(std::round(site.x));
  const auto Z = static_cast<std::int64_t>(std::round(site.z));
  const auto x0 = static_cast<std::int64_t>(std::floor(double{plan.lo[0]} + static_cast<double>(X) - 4.0));
  const auto z0 = static_cast<std::int64_t>(std::floor(double{plan.lo[2]} + static_cast<double>(Z) - 4.0));
  const auto x1 = static_cast<std::int64_t>(std::ceil(double{plan.hi[0]} + static_cast<double>(X) + 4.0));
  const auto z1 = static_cast<std::int64_t>(std::ceil(double{plan.hi[2]} + static_cast<double>(Z) + 4.0));
  for (std::int64_t cz = FloorDiv64(z0); cz <= FloorDiv64(z1); ++cz) {
    for (std::int64_t cx = FloorDiv64(x0); cx <= FloorDiv64(x1); ++cx) {
      if (!maps.data.contains(CaveChunk{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)})) return false;
    }
  }
  const double y = HeightAt(maps, X, Z);
  input.position = {static_cast<double>(X), y, static_cast<double>(Z)};
  TerrainPatch& patch = input.patch;
  patch.x0 = static_cast<float>(x0 - X);
  patch.z0 = static_cast<float>(z0 - Z);
  patch.spacing = 1.0f;
  patch.nx = static_cast<std::int32_t>(x1 - x0 + 1);
  patch.nz = static_cast<std::int32_t>(z1 - z0 + 1);
  patch.heights.clear();
  patch.heights.reserve(static_cast<std::size_t>(patch.nx) * patch.nz);
  for (std::int64_t z = z0; z <= z1; ++z) {
    for (std::int64_t x = x0; x <= x1; ++x) patch.heights.push_back(static_cast<float>(HeightAt(maps, x, z) - y));
  }
  return true;
}

void BuildCavesRun(kecs::world world, const kecs::typed_query<const CaveSite>& sites,
                   const kecs::typed_query<const worldgen::TerrainChunk>& chunks) {
  const bool lockstep = world.has<jobs::Lockstep>();
  const jobs::Lane lane = jobs::ModuleLane(world.get<jobs::Jobs>(), world.get<jobs::Background>());
  const CavesSettings* settings = world.get<CavesSettings>();
  const bool synchronous = lane.scheduler == nullptr || (settings != nullptr && settings->synchronous);

  ChunkMaps maps;
  const worldgen::TerrainChunks* store = world.get<worldgen::TerrainChunks>();
  chunks.each([&](kecs::entity e, const worldgen::TerrainChunk& handle) {
    const worldgen::TerrainChunkData* data = store != nullptr ? store->Resolve(handle) : nullptr;
    if (data == nullptr) return;
    const CaveChunk key{worldgen::ChunkKeyX(handle.key), worldgen::ChunkKeyZ(handle.key)};
    maps.entities[key] = e.id();
    maps.data[key] = data;
  });
  std::vector<kecs::entity_t> waiting;
  sites.each([&](kecs::entity e, const CaveSite&) { waiting.push_back(e.id()); });

  for (const kecs::entity_t id : waiting) {
    kecs::entity site = world.entity(id);
    CavesBuilding& building = *world.get_mut<CavesBuilding>();
    const auto entry = std::find_if(building.pending.begin(), building.pending.end(),
                                    [id](const internal::Pending& p) { return p.site == id; });
    if (entry != building.pending.end()) {
      const std::shared_ptr<jobs::Landing<Built>> landing = entry->landing;
      if (lockstep) {
        jobs::SuppressFrameWaits quiet;
        landing->Wait();
      }
      if (!landing->Ready()) continue;
      building.pending.erase(entry);
      if (Built* built = landing->Result()) LandCave(world, site, *built, maps);
      continue;
    }
    const CaveSite* request = site.get<CaveSite>();
    if (request == nullptr) continue;
    auto input = std::make_shared<BuildInput>();
    if (!PrepareBuild(*request, maps, *input)) continue;
    if (synchronous) {
      Built built = BuildCave(*input);
      LandCave(world, site, built, maps);
      continue;
    }
    auto landing = std::make_shared<jobs::Landing<Built>>();
    landing->Submit(lane, "cave build", [input] { return BuildCave(*input); });
    building.pending.push_back(internal::Pending{id, std::move(landing)});
  }
}

bool SameMask(terrain::HoleSpan span, const HoleMask& mask) {
  return span.size() == mask.size() && std::equal(span.begin(), span.end(), mask.begin());
}

}  // namespace

void MergeColumns(std::vector<CaveColumn>& into, const std::vector<CaveColumn>& added) {
  const auto middle = static_cast<std::ptrdiff_t>(into.size());
  into.insert(into.end(), added.begin(), added.end());
  std::inplace_merge(into.begin(), into.begin() + middle, into.end(), [](const CaveColumn& a, const CaveColumn& b) {
    return a.z != b.z ? a.z < b.z : a.x < b.x;
  });
}

CavesModule::CavesModule(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<CavesModule>();

  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CaveSite>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CaveBuilt>(world));
  ecs::AddTrait<ecs::trait::Local>(ecs::Register<CavesSettings>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CavesBuilding>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<CavesDrawing>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CaveColumns>(world)));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<jobs::Jobs>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<jobs::Background>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<terrain::ChunkHoles>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<terrain::HoleMasks>(world)));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<worldgen::TerrainChunk>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<worldgen::TerrainChunks>(world)));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<vfx::SurfaceMaterial>(world));
  ecs::AddTrait<ecs::trait::Local>(ecs::Register<foliage::LandsBodiesBeforeTrees>(world));

  world.set(CavesBuilding{});
  world.set(CavesDrawing{});
  world.set(CaveColumns{});

  world.observer<const worldgen::TerrainChunk>("CaveCutReloadedChunk")
      .event(kecs::OnSet)
      .each([](kecs::entity e, const worldgen::TerrainChunk& chunk) {
        const CavesBuilding* building = e.world().get<CavesBuilding>();
        if (building == nullptr) return;
        const auto it = building->cuts.find(CaveChunk{worldgen::ChunkKeyX(chunk.key), worldgen::ChunkKeyZ(chunk.key)});
        if (it == building->cuts.end()) return;
        if (SameMask(terrain::ChunkHoleSpan(e), it->second)) return;
        terrain::SetChunkHoleMask(e, it->second);
      });

  const auto sites =
      world.query_builder_of<const CaveSite>().without<CaveBuilt>().cached().build_typed<const CaveSite>();
  const auto chunks = world.query_cached<const worldgen::TerrainChunk>();
  kecs::entity system = ecs::SystemKind<ecs::phase::PreSim>(world.system("BuildCaves"))
                                  .run([sites, chunks](kecs::iter& it) {
                                    while (it.next()) {
                                    }
                                    BuildCavesRun(it.world(), sites, chunks);
                                  });
  ecs::SystemReads<jobs::Background>(system);
  ecs::SystemReads<jobs::Jobs>(system);
  ecs::SystemReads<jobs::Lockstep>(system);
  ecs::SystemReads<CavesSettings>(system);
  ecs::SystemReads<CaveSite>(system);
  ecs::SystemReads<worldgen::TerrainChunk>(system);
  ecs::SystemReads<worldgen::TerrainChunks>(system);
  ecs::SystemWrites<CaveBuilt>(system);
  ecs::SystemWrites<CavesBuilding>(system);
  ecs::SystemWrites<CavesDrawing>(system);
  ecs::SystemWrites<CaveColumns>(system);
  ecs::SystemWrites<physics::Service>(system);
  ecs::SystemWrites<terrain::ChunkHoles>(system);
  ecs::SystemWrites<terrain::HoleMasks>(system);
  ecs::SystemCreates<vfx::SurfaceMaterial>(system);
  system.add<foliage::LandsBodiesBeforeTrees>();
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::caves::CavesModule",
                                               [](kecs::world& world) { world.import<CavesModule>(); });

}  // namespace
}  // namespace kemlin::caves
