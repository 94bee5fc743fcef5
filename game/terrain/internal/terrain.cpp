#include "game/terrain/api/terrain.h"

#include <memory>
#include <utility>

#include "engine/ecs/api/traits.h"
#include "game/streaming/api/cook_batch.h"
#include "game/terrain/api/clipmap.h"
#include "game/terrain/internal/cooked_shapes.h"
#include "game/terrain/internal/slot_table.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain {
namespace {

using internal::CookedCollider;
using internal::CookedShapes;
using internal::PhysicsLink;

constexpr std::array<float, 4> kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

physics::Shape ChunkShape(const std::array<float, worldgen::kChunkSampleCount>& samples) {
  physics::HeightFieldDesc desc;
  desc.samples = samples.data();
  desc.sample_total = samples.size();
  desc.samples_per_side = worldgen::kChunkSamples;
  desc.scale = {1.0f, 1.0f, 1.0f};
  return physics::World::HeightFieldShape(desc);
}

void DropBody(physics::World* physics, physics::BodyId body) {
  if (physics != nullptr && body != physics::kNoBody) physics->RemoveBody(body);
}

Clipmap* PublishedClipmap(const kecs::world& world) {
  const ClipmapRef* ref = world.get<ClipmapRef>();
  return ref != nullptr ? ref->clipmap.get() : nullptr;
}

const worldgen::TerrainChunkData* ResolveChunk(const kecs::world& world, const worldgen::TerrainChunk& handle) {
  const worldgen::TerrainChunks* chunks = world.get<worldgen::TerrainChunks>();
  return chunks != nullptr ? chunks->Resolve(handle) : nullptr;
}

// "TerrainChunkLoaded": the body from the parked shape when the chunk has no holes and its
// heights are those the shape was cooked from, else built here from the stored heights.
void ChunkLoaded(kecs::entity e, const worldgen::TerrainChunk& t, physics::World* physics) {
  const kecs::world world = e.world();
  const worldgen::TerrainChunkData* chunk = ResolveChunk(world, t);
  if (chunk == nullptr) return;
  if (const ChunkCollider* old = e.get<ChunkCollider>()) DropBody(physics, old->body);
  const CookedCollider* cooked = e.get<CookedCollider>();
  const physics::Shape* parked = nullptr;
  if (cooked != nullptr) {
    if (const CookedShapes* shapes = world.get<CookedShapes>()) parked = shapes->Resolve(*cooked);
  }
  const HoleSpan holes = ChunkHoleSpan(e);
  physics::BodyId body = physics::kNoBody;
  if (physics != nullptr) {
    if (parked != nullptr && !e.has<ChunkHoles>() && chunk->hash == cooked->hash) {
      if (*parked) body = physics->AddBody(*parked, ChunkOrigin(chunk->key), 0, kIdentity);
    } else {
      body = BuildChunkBody(*physics, *chunk, holes);
    }
  }
  if (cooked != nullptr) e.remove<CookedCollider>();
  e.set(ChunkCollider{body});
  if (Clipmap* clipmap = PublishedClipmap(world)) clipmap->AddChunk(*chunk, ChunkHoleSpan(e));
}

// "TerrainChunkCut": a new body with every hole of the mask.
void ChunkCut(kecs::entity e, physics::World* physics) {
  const worldgen::TerrainChunk* t = e.get<worldgen::TerrainChunk>();
  if (t == nullptr) return;
  const worldgen::TerrainChunkData* chunk = ResolveChunk(e.world(), *t);
  if (chunk == nullptr) return;
  const HoleSpan holes = ChunkHoleSpan(e);
  if (const ChunkCollider* old = e.get<ChunkCollider>()) DropBody(physics, old->body);
  e.set(ChunkCollider{physics != nullptr ? BuildChunkBody(*physics, *chunk, holes) : physics::kNoBody});
  if (Clipmap* clipmap = PublishedClipmap(e.world())) clipmap->AddChunk(*chunk, ChunkHoleSpan(e));
}

void RegisterTypes(kecs::world& world) {
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<ChunkCollider>(world));
  internal::RegisterHoleTypes(world);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<worldgen::TerrainChunk>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<worldgen::TerrainChunks>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<ClipmapRef>(world)));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CookedCollider>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<CookedShapes>(world)));
  if (!world.has<CookedShapes>()) world.set(CookedShapes{});
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<streaming::ChunkCooks>(world)));
  streaming::ChunkCooks cooks = world.has<streaming::ChunkCooks>() ? *world.get<streaming::ChunkCooks>()
                                                                   : streaming::ChunkCooks{};
  cooks.steps["terrain.collider"] = internal::CookCollider;
  world.set(std::move(cooks));
}

}  // namespace

namespace internal {

const physics::Shape* CookedShapes::Resolve(const CookedCollider& handle) const {
  if (!SlotValid(shapes, generations, handle.slot, handle.generation)) return nullptr;
  return &shapes[handle.slot];
}

CookedCollider CookedShapes::Store(std::uint64_t hash, physics::Shape shape) {
  const auto [slot, generation] = SlotStore(shapes, generations, free, std::move(shape));
  return CookedCollider{hash, slot, generation};
}

void CookedShapes::Release(const CookedCollider& handle) {
  SlotRelease(shapes, generations, free, handle.slot, handle.generation, [](physics::Shape& s) { s = {}; });
}

streaming::CommitAction CookCollider(const worldgen::TerrainChunkData& chunk) {
  std::array<float, worldgen::kChunkSampleCount> samples;
  ChunkSamples(chunk, {}, samples);
  return [hash = chunk.hash, shape = ChunkShape(samples)](kecs::entity e) {
    CookedShapes* shapes = e.world().get_mut<CookedShapes>();
    if (shapes == nullptr) return;
    if (const CookedCollider* older = e.get<CookedCollider>()) shapes->Release(*older);
    e.set(shapes->Store(hash, shape));
  };
}

}  // namespace internal

void ChunkSamples(const worldgen::TerrainChunkData& chunk, HoleSpan holes,
                  std::array<float, worldgen::kChunkSampleCount>& out) {
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    out[i] = IsHole(holes, i) ? physics::kHoleSample : static_cast<float>(chunk.heights[i] * 0.01);
  }
}

std::array<double, 3> ChunkOrigin(std::uint64_t key) {
  return {64.0 * worldgen::ChunkKeyX(key), 0.0, 64.0 * worldgen::ChunkKeyZ(key)};
}

physics::BodyId BuildChunkBody(physics::World& physics, const worldgen::TerrainChunkData& chunk, HoleSpan holes) {
  std::array<float, worldgen::kChunkSampleCount> samples;
  ChunkSamples(chunk, holes, samples);
  const physics::Shape shape = ChunkShape(samples);
  if (!shape) return physics::kNoBody;
  return physics.AddBody(shape, ChunkOrigin(chunk.key), 0, kIdentity);
}

void Install(kecs::world& world, physics::World& physics, Clipmap* clipmap) {
  RegisterTypes(world);
  if (clipmap != nullptr) world.set(ClipmapRef{std::shared_ptr<Clipmap>(std::shared_ptr<Clipmap>(), clipmap)});

  // Every observer reaches the physics world through the link, so cutting it stops all.
  auto link = std::make_shared<PhysicsLink>(PhysicsLink{&physics});
  world.observer<const worldgen::TerrainChunk>("TerrainChunkLoaded")
      .event(kecs::OnSet)
      .yield_existing()
      .each([link](kecs::entity e, const worldgen::TerrainChunk& t) { ChunkLoaded(e, t, link->world); });
  world.observer<const ChunkHoles>("TerrainChunkCut").event(kecs::OnSet).each([link](kecs::entity e, const ChunkHoles&) {
    ChunkCut(e, link->world);
  });
  world.observer<const ChunkHoles>("TerrainHolesFreed").event(kecs::OnRemove).each([](kecs::entity e, const ChunkHoles& h) {
    if (HoleMasks* masks = e.world().get_mut<HoleMasks>()) masks->Release(h);
  });
  world.observer<const CookedCollider>("TerrainCookedFreed")
      .event(kecs::OnRemove)
      .each([](kecs::entity e, const CookedCollider& c) {
        if (CookedShapes* shapes = e.world().get_mut<CookedShapes>()) shapes->Release(c);
      });
  world.observer<const worldgen::TerrainChunk>("TerrainChunkUnloaded")
      .event(kecs::OnRemove)
      .each([](kecs::entity e, const worldgen::TerrainChunk& t) {
        e.remove<ChunkCollider>();
        if (Clipmap* clipmap = PublishedClipmap(e.world())) clipmap->ReleaseChunk(t.key);
      });
  world.observer<const ChunkCollider>("TerrainColliderRemoved")
      .event(kecs::OnRemove)
      .each([link](kecs::entity, const ChunkCollider& c) { DropBody(link->world, c.body); });

  // The physics module owns its world beside its service and drops the service first; once
  // the service naming this world goes, the world may go at any time after.
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<physics::Service>(world)));
  world.observer<const physics::Service>("TerrainPhysicsGone")
      .event(kecs::OnRemove)
      .each([link](kecs::entity, const physics::Service& service) {
        if (service.world == link->world) link->world = nullptr;
      });
}

}  // namespace kemlin::terrain
