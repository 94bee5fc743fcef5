#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/physics/internal/character.h"
#include "engine/physics/internal/ragdoll.h"
#include "engine/physics/internal/world_impl.h"

namespace kemlin::physics {

namespace {

constexpr std::uint32_t kMaxIndex = 65536;
constexpr std::uint16_t kCounterLimit = 0xFFFF;  // counters stay below, so no id is all ones

void PreTick(btDynamicsWorld* world, btScalar) {
  static_cast<World::Impl*>(world->getWorldUserInfo())->DriveJoints();
  btCollisionObjectArray& objects = world->getCollisionObjectArray();
  for (int i = 0; i < objects.size(); ++i) {
    btRigidBody* body = btRigidBody::upcast(objects[i]);
    if (body == nullptr || body->isStaticOrKinematicObject()) continue;
    const btVector3 linear = body->getLinearVelocity();
    if (linear.length2() > btScalar(kMaxLinearVelocity) * kMaxLinearVelocity) {
      body->setLinearVelocity(linear * (kMaxLinearVelocity / linear.length()));
    }
    const btVector3 angular = body->getAngularVelocity();
    if (angular.length2() > btScalar(kMaxAngularVelocity) * kMaxAngularVelocity) {
      body->setAngularVelocity(angular * (kMaxAngularVelocity / angular.length()));
    }
  }
}

}  // namespace

bool LayerFilter::needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const {
  const auto* first = static_cast<const btCollisionObject*>(a->m_clientObject);
  const auto* second = static_cast<const btCollisionObject*>(b->m_clientObject);
  return LayersCollide(static_cast<std::uint16_t>(first->getUserIndex()),
                       static_cast<std::uint16_t>(second->getUserIndex()));
}

World::Impl::Impl(const WorldSettings& settings)
    : step(settings.step),
      gravity(settings.gravity[0], settings.gravity[1], settings.gravity[2]),
      max_bodies(std::min(settings.max_bodies, kMaxIndex)) {
  world.setGravity(gravity);
  world.getPairCache()->setOverlapFilterCallback(&layer_filter);
  world.setInternalTickCallback(PreTick, this, true);
  if (settings.jobs != nullptr) {
    jobs = std::make_unique<jobs::JoltJobSystem>(settings.jobs, 2048, 8);
  } else {
    jobs = std::make_unique<JobSystemSingleThreaded>(2048);
  }
}

World::Impl::~Impl() {
  RemoveAllRagdolls();
  for (BodySlot& slot : slots) {
    if (slot.body) world.removeRigidBody(slot.body.get());
  }
}

const BodySlot* World::Impl::Find(BodyId id) const {
  const std::uint32_t index = id & 0xFFFFu;
  if (id == kNoBody || index >= slots.size()) return nullptr;
  const BodySlot& slot = slots[index];
  if (!slot.body || slot.counter != (id >> 16)) return nullptr;
  return &slot;
}

BodyId World::Impl::Add(const Shape& shape, const std::array<double, 3>& position, std::uint8_t motion,
                        const std::array<float, 4>& rotation, Layer layer) {
  if (!shape || live >= max_bodies) return kNoBody;
  // A body at a non-finite place would break the broad-phase tree for every query.
  double length2 = 0;
  for (const float value : rotation) length2 += double(value) * value;
  if (!std::isfinite(position[0] + position[1] + position[2]) || !std::isfinite(length2) || !(length2 > 0)) {
    return kNoBody;
  }
  const Shape::Impl& data = *shape.impl();
  const bool dynamic = motion == 2;
  if (dynamic && !(data.mass > 0)) return kNoBody;
  std::uint32_t index;
  if (!free_slots.empty()) {
    index = free_slots.front();
    free_slots.pop_front();
  } else {
    index = static_cast<std::uint32_t>(slots.size());
    slots.emplace_back();
  }
  BodySlot& slot = slots[index];

  const btScalar mass = dynamic ? data.mass : 0;
  btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, data.shape.get(),
                                                dynamic ? data.inertia : btVector3(0, 0, 0));
  info.m_friction = btScalar(0.2);
  info.m_restitution = 0;
  info.m_linearDamping = btScalar(0.05);
  info.m_angularDamping = btScalar(0.05);
  const btTransform user(btQuaternion(rotation[0], rotation[1], rotation[2], rotation[3]),
                         btVector3(position[0], position[1], position[2]));
  info.m_startWorldTransform = user * data.local;
  slot.body = std::make_unique<btRigidBody>(info);
  slot.shape = shape.impl();
  slot.group = 0;
  if (motion == 1) {
    const int flags = slot.body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT;
    slot.body->setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
  }
  const BodyId id = index | (static_cast<BodyId>(slot.counter) << 16);
  slot.body->setUserIndex(static_cast<int>(layer));
  slot.body->setUserIndex2(static_cast<int>(id));
  world.addRigidBody(slot.body.get());
  ++live;
  return id;
}

void World::Impl::Remove(BodyId id) {
  if (Find(id) == nullptr) return;
  const std::uint32_t index = id & 0xFFFFu;
  BodySlot& slot = slots[index];
  world.removeRigidBody(slot.body.get());
  slot.body.reset();
  slot.shape.reset();
  slot.counter = static_cast<std::uint16_t>((slot.counter + 1) % kCounterLimit);
  free_slots.push_back(index);
  --live;
}

World::World(const WorldSettings& settings) {
  InitPhysicsLibrary();
  impl_ = std::make_unique<Impl>(settings);
}

World::~World() = default;

BodyId World::AddBody(const Shape& shape, const std::array<double, 3>& position, std::uint8_t motion,
                      const std::array<float, 4>& rotation) {
  std::unique_lock lock(impl_->lock);
  return impl_->Add(shape, position, motion, rotation, motion == 0 ? Layer::Static : Layer::Moving);
}

BodyId World::AddConvexHullBody(const ConvexHullBodyDesc& desc) {
  const Shape hull = BuildHull(desc.points, desc.point_count, desc.scale);
  if (!hull) return kNoBody;
  std::array<float, 4> rotation = desc.rotation;
  const double length = std::sqrt(double(rotation[0]) * rotation[0] + double(rotation[1]) * rotation[1] +
                                  double(rotation[2]) * rotation[2] + double(rotation[3]) * rotation[3]);
  if (!(length > 0) || !std::isfinite(length)) return kNoBody;
  for (float& value : rotation) value = static_cast<float>(value / length);
  return AddBody(hull, desc.position, desc.motion, rotation);
}

void World::RemoveBody(BodyId body) {
  if (body == kNoBody) return;
  std::unique_lock lock(impl_->lock);
  impl_->Remove(body);
}

void World::Step() {
  std::unique_lock lock(impl_->lock);
  impl_->world.stepSimulation(impl_->step, 0);
  impl_->PlaceKinematicRoots();
}

void World::ReadBodies(const BodyId* ids, std::size_t id_count, BodyState* states, std::size_t state_count) const {
  SharedGuard lock(impl_->lock);
  const std::size_t count = std::min(id_count, state_count);
  for (std::size_t i = 0; i < count; ++i) {
    BodyState state;
    if (const BodySlot* slot = impl_->Find(ids[i])) {
      const btTransform origin = slot->body->getWorldTransform() * slot->shape->local.inverse();
      const btVector3& p = origin.getOrigin();
      const btQuaternion q = origin.getRotation();
      const btVector3& v = slot->body->getLinearVelocity();
      const btVector3& w = slot->body->getAngularVelocity();
      state.position = {p.x(), p.y(), p.z()};
      state.rotation = {float(q.x()), float(q.y()), float(q.z()), float(q.w())};
      state.linear_velocity = {float(v.x()), float(v.y()), float(v.z())};
      state.angular_velocity = {float(w.x()), float(w.y()), float(w.z())};
    }
    states[i] = state;
  }
}

float World::step() const { return impl_->step; }
std::array<float, 3> World::gravity() const {
  return {float(impl_->gravity.x()), float(impl_->gravity.y()), float(impl_->gravity.z())};
}
JobSystem& World::job_system() const { return *impl_->jobs; }
std::uint32_t World::body_count() const {
  SharedGuard lock(impl_->lock);
  return impl_->live;
}

}  // namespace kemlin::physics
