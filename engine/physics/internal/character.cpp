// The character controller: sweep and slide, stairs, stick-down and ground detection on the
// library's convex sweep and contact test. Runs under the world's exclusive lock.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/physics/internal/character.h"
#include "engine/physics/internal/world_impl.h"

namespace kemlin::physics {

namespace {

constexpr int kSlideIterations = 5;
constexpr btScalar kPadding = 0.02;
constexpr btScalar kTolerance = 0.001;
constexpr btScalar kPredictiveDistance = 0.1;
constexpr btScalar kMinStepForward = 0.02;
constexpr btScalar kStairForwardTest = 0.15;
constexpr btScalar kForwardContactCos = 0.25881907;
constexpr btScalar kMass = 70;
constexpr btScalar kDegToRad = 0.0174532924;
// Contacts nearer than this count for the ground state.
constexpr btScalar kGroundDistance = kPadding + 0.02;

bool SweepLayer(const btCollisionObject* object) {
  const int layer = object->getUserIndex();
  return layer == static_cast<int>(Layer::Static) || layer == static_cast<int>(Layer::Moving);
}

struct SweepCallback final : btCollisionWorld::ClosestConvexResultCallback {
  SweepCallback(const btVector3& from, const btVector3& to) : ClosestConvexResultCallback(from, to) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return SweepLayer(static_cast<const btCollisionObject*>(proxy->m_clientObject));
  }
};

struct ContactCallback final : btCollisionWorld::ContactResultCallback {
  ContactCallback(const btCollisionObject* self, CharacterContact* out, std::size_t room)
      : self_(self), out_(out), room_(room) {
    m_closestDistanceThreshold = kPredictiveDistance;
  }
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return object != self_ && SweepLayer(object);
  }
  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* first, int, int,
                           const btCollisionObjectWrapper* second, int, int) override {
    if (count >= room_) return 0;
    const bool self_first = first->getCollisionObject() == self_;
    CharacterContact& contact = out_[count++];
    contact.object = self_first ? second->getCollisionObject() : first->getCollisionObject();
    contact.normal = self_first ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
    contact.point = self_first ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
    contact.distance = point.getDistance();
    return 0;
  }
  std::size_t count = 0;

 private:
  const btCollisionObject* self_;
  CharacterContact* out_;
  std::size_t room_;
};

bool Finite(const btVector3& v) { return std::isfinite(v.x() + v.y() + v.z()); }

class Mover {
 public:
  Mover(World::Impl& world, Character& character) : world_(world), c_(character) {}

  btTransform Centre(const btVector3& feet) const {
    return btTransform(btQuaternion::getIdentity(), feet + btVector3(0, c_.half_cylinder + c_.desc.radius, 0));
  }

  // Contacts of the capsule at `feet` into the world's scratch list; returns their count.
  std::size_t Contacts(const btVector3& feet) {
    c_.probe.setWorldTransform(Centre(feet));
    ContactCallback callback(&c_.probe, world_.contact_scratch.data(), world_.contact_scratch.size());
    world_.world.contactTest(&c_.probe, callback);
    return callback.count;
  }

  // Pushes the capsule out of what it overlaps.
  btVector3 Recover(btVector3 feet) {
    const std::size_t count = Contacts(feet);
    btVector3 push(0, 0, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const CharacterContact& contact = world_.contact_scratch[i];
      const btScalar depth = -contact.distance - kTolerance - push.dot(contact.normal);
      if (depth > 0) push += contact.normal * depth;
    }
    return feet + push;
  }

  // The walking plane of a contact: steep floors act as walls.
  btVector3 Plane(const btVector3& normal) const {
    if (normal.y() > 0 && normal.y() < c_.cos_max_slope) {
      btVector3 flat(normal.x(), 0, normal.z());
      if (flat.length2() > 1e-12) return flat.normalized();
    }
    return normal;
  }

  // Sweeps from `feet` along `move`; the fraction reached and the hit normal.
  bool Sweep(const btVector3& feet, const btVector3& move, btScalar& fraction, btVector3& normal) const {
    btVector3 point;
    return Sweep(feet, move, fraction, normal, point);
  }
  bool Sweep(const btVector3& feet, const btVector3& move, btScalar& fraction, btVector3& normal,
             btVector3& point) const {
    const btTransform from = Centre(feet);
    const btTransform to = Centre(feet + move);
    SweepCallback callback(from.getOrigin(), to.getOrigin());
    world_.world.convexSweepTest(c_.shape.get(), from, to, callback, 0);
    if (!callback.hasHit()) return false;
    fraction = callback.m_closestHitFraction;
    point = callback.m_hitPointWorld;
    normal = callback.m_hitNormalWorld;
    if (normal.length2() < 1e-12) normal = -move.normalized();
    normal.normalize();
    return true;
  }

  // Sweep and slide; `velocity` loses what runs into the surfaces met.
  btVector3 Slide(btVector3 feet, btVector3 move, btVector3& velocity) const {
    for (int i = 0; i < kSlideIterations; ++i) {
      const btScalar length = move.length();
      if (length < 1e-7) break;
      btScalar fraction = 1;
      btVector3 normal;
      if (!Sweep(feet, move, fraction, normal)) {
        feet += move;
        break;
      }
      // Up to the touch, then back out along the surface normal to keep the padding.
      feet += move * fraction + normal * kPadding;
      const btVector3 plane = Plane(normal);
      move = move * (1 - fraction);
      const btScalar into = move.dot(plane);
      if (into < 0) move -= plane * into;
      const btScalar against = velocity.dot(plane);
      if (against < 0) velocity -= plane * against;
    }
    return feet;
  }

  // The ground of the capsule at `feet`.
  void Ground(const btVector3& feet, CharacterState& out, const btVector3& gravity) {
    const std::size_t count = Contacts(feet);
    const CharacterContact* best = nullptr;
    std::uint8_t ground = 3;
    for (std::size_t i = 0; i < count; ++i) {
      const CharacterContact& contact = world_.contact_scratch[i];
      if (contact.distance > kGroundDistance) continue;
      const bool supports = contact.point.y() - feet.y() < c_.desc.radius;
      std::uint8_t kind = 2;
      if (supports) kind = contact.normal.y() >= c_.cos_max_slope ? 0 : 1;
      if (kind < ground || (kind == ground && best != nullptr && contact.normal.y() > best->normal.y())) {
        ground = kind;
        best = &contact;
      }
    }
    out.ground = ground;
    out.ground_normal = {0, 1, 0};
    out.ground_velocity = {0, 0, 0};
    if (best == nullptr || ground > 1) return;
    out.ground_normal = {float(best->normal.x()), float(best->normal.y()), float(best->normal.z())};
    if (const btRigidBody* body = btRigidBody::upcast(best->object)) {
      const btVector3 v = body->getLinearVelocity() +
                          body->getAngularVelocity().cross(best->point - body->getCenterOfMassPosition());
      out.ground_velocity = {float(v.x()), float(v.y()), float(v.z())};
      // The character's weight presses on what it stands on; it pushes nothing else.
      if (ground == 0 && !body->isStaticOrKinematicObject() && body->getInvMass() > 0) {
        auto* pressed = const_cast<btRigidBody*>(body);
        pressed->activate();
        pressed->applyImpulse(gravity * (kMass * world_.step), best->point - body->getCenterOfMassPosition());
      }
    }
  }

  // Steps up onto a ledge the slide ran into; the new feet, or `feet` when no step fits.
  bool Stairs(const btVector3& feet, const btVector3& horizontal_left, btVector3& result) const {
    const btScalar up = c_.desc.step_up;
    if (!(up > 0) || horizontal_left.length2() < kMinStepForward * kMinStepForward) return false;
    // Up first; sliding lets it leave the ledge's edge it touches.
    btVector3 ignored(0, 0, 0);
    const btVector3 top = Slide(feet, btVector3(0, up, 0), ignored);
    const btScalar rise = top.y() - feet.y();
    if (rise <= kTolerance) return false;
    btScalar fraction = 1;
    btVector3 normal;
    btVector3 point;
    const btVector3 ahead = Slide(top, horizontal_left, ignored);
    const btVector3 advanced(ahead.x() - feet.x(), 0, ahead.z() - feet.z());
    if (advanced.dot(horizontal_left.normalized()) < kMinStepForward) return false;
    // Down onto the step: what it lands on must lie within step_up (the sphere's bottom can
    // hook over a higher edge) and be walkable, here or a little further on.
    const btVector3 down(0, -rise, 0);
    if (!Sweep(ahead, down, fraction, normal, point) || point.y() - feet.y() > up + kPadding) return false;
    if (normal.y() < c_.cos_max_slope) {
      const btVector3 probe = Slide(ahead, horizontal_left.normalized() * kStairForwardTest, ignored);
      btScalar probe_fraction = 1;
      btVector3 probe_normal;
      btVector3 probe_point;
      if (!Sweep(probe, down, probe_fraction, probe_normal, probe_point) || probe_normal.y() < c_.cos_max_slope ||
          probe_point.y() - feet.y() > up + kPadding) {
        return false;
      }
    }
    result = ahead + btVector3(0, std::max(btScalar(0), fraction * rise - kPadding) - rise, 0);
    return true;
  }

  // Follows the floor down by up to stick_down.
  btVector3 StickDown(const btVector3& feet) const {
    const btScalar depth = c_.desc.stick_down;
    if (!(depth > 0)) return feet;
    btScalar fraction = 1;
    btVector3 normal;
    if (!Sweep(feet, btVector3(0, -depth, 0), fraction, normal)) return feet;
    return feet + btVector3(0, -std::max(btScalar(0), fraction * depth - kPadding), 0);
  }

 private:
  World::Impl& world_;
  Character& c_;
};

Character* FindCharacter(World::Impl& impl, CharacterHandle handle) {
  if (handle == 0 || handle > impl.characters.size()) return nullptr;
  return impl.characters[handle - 1].get();
}

}  // namespace

CharacterHandle World::AddCharacter(const CharacterDesc& desc) {
  std::unique_lock lock(impl_->lock);
  auto character = std::make_unique<Character>();
  character->desc = desc;
  // A capsule without a real radius would give the sweeps no volume.
  if (!(desc.radius >= 0.01f) || !std::isfinite(desc.radius)) character->desc.radius = 0.01f;
  const btScalar radius = character->desc.radius;
  const btScalar height = std::isfinite(desc.height) ? desc.height : 0;
  character->half_cylinder = std::max(height / 2 - radius, btScalar(0));
  character->cos_max_slope = std::cos(btScalar(desc.max_slope_deg) * kDegToRad);
  character->shape = std::make_unique<btCapsuleShape>(radius, 2 * character->half_cylinder);
  character->probe.setCollisionShape(character->shape.get());
  if (desc.inner_body == 1) {
    auto data = std::make_shared<Shape::Impl>();
    data->kind = Shape::Impl::Kind::Hull;
    data->shape = std::make_unique<btCapsuleShape>(radius, 2 * character->half_cylinder);
    data->local.setOrigin(btVector3(0, character->half_cylinder + radius, 0));
    character->inner = impl_->Add(Shape(std::move(data)), desc.position, 1, {0, 0, 0, 1}, Layer::Character);
  }
  impl_->characters.push_back(std::move(character));
  return static_cast<CharacterHandle>(impl_->characters.size());
}

void World::RemoveCharacter(CharacterHandle handle) {
  std::unique_lock lock(impl_->lock);
  Character* character = FindCharacter(*impl_, handle);
  if (character == nullptr) return;
  impl_->Remove(character->inner);
  impl_->characters[handle - 1].reset();
}

BodyId World::CharacterInnerBody(CharacterHandle handle) const {
  SharedGuard lock(impl_->lock);
  const Character* character = FindCharacter(*impl_, handle);
  return character == nullptr ? kNoBody : character->inner;
}

CharacterState World::UpdateCharacter(CharacterHandle handle, const CharacterState& state,
                                      const std::array<float, 3>& desired_velocity) {
  const btVector3 start(state.position[0], state.position[1], state.position[2]);
  btVector3 velocity(desired_velocity[0], desired_velocity[1], desired_velocity[2]);
  if (!Finite(start) || !Finite(velocity)) return state;
  std::unique_lock lock(impl_->lock);
  Character* character = FindCharacter(*impl_, handle);
  if (character == nullptr) return state;
  Mover mover(*impl_, *character);
  const btScalar dt = impl_->step;
  const bool was_supported = character->ground <= 1;
  const bool was_on_ground = character->ground == 0;

  btVector3 feet = mover.Recover(start);
  const btVector3 move = velocity * dt;
  const btVector3 before = feet;
  // Sweeps may stop a hair inside a surface; out again before stepping.
  feet = mover.Recover(mover.Slide(feet, move, velocity));

  // Blocked while walking on the ground: try the step.
  const btVector3 wanted(move.x(), 0, move.z());
  const btVector3 moved(feet.x() - before.x(), 0, feet.z() - before.z());
  btVector3 left = wanted - moved;
  if (was_on_ground && left.length2() >= kMinStepForward * kMinStepForward &&
      left.normalized().dot(wanted.normalized()) > kForwardContactCos) {
    btVector3 stepped;
    if (mover.Stairs(feet, left, stepped)) feet = stepped;
  }

  CharacterState out;
  mover.Ground(feet, out, impl_->gravity);
  // Lost the floor without moving up: follow it down.
  if (was_supported && out.ground > 1 && (feet.y() - before.y()) / dt <= 1e-6) {
    const btVector3 stuck = mover.StickDown(feet);
    if (stuck != feet) {
      feet = stuck;
      mover.Ground(feet, out, impl_->gravity);
    }
  }
  character->ground = out.ground;
  if (!Finite(feet)) feet = start;
  out.position = {feet.x(), feet.y(), feet.z()};
  out.velocity = {float(velocity.x()), float(velocity.y()), float(velocity.z())};

  if (const BodySlot* slot = impl_->Find(character->inner)) {
    // Moved without waking: the inner body takes part in no contact.
    slot->body->setWorldTransform(btTransform(btQuaternion::getIdentity(), feet) * slot->shape->local);
    slot->body->setInterpolationWorldTransform(slot->body->getWorldTransform());
    impl_->world.updateSingleAabb(slot->body.get());
  }
  return out;
}

}  // namespace kemlin::physics
