// Ragdolls: capsules joined by cone-twist constraints. The library's constraint has no
// spring motor or joint friction, so the drive applies joint torques of its own before each
// library step (implicit spring-damper, limited to the joint's torque; friction when limp).

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/physics/internal/ragdoll.h"
#include "engine/physics/internal/world_impl.h"

namespace kemlin::physics {

namespace {

constexpr btScalar kDegToRad = 0.0174532924;
constexpr btScalar kPi = 3.14159265358979323846;

btQuaternion RestRotation(const btVector3& direction) {
  const btVector3 up(0, 1, 0);
  const btScalar d = up.dot(direction);
  if (d <= -1 + 1e-12) return btQuaternion(0, 0, -1, 0);
  return shortestArcQuat(up, direction);
}

btVector3 PlaneAxis(const btVector3& t) {
  btVector3 p = std::abs(t.x()) > std::abs(t.y()) ? btVector3(t.z(), 0, -t.x()) : btVector3(0, t.z(), -t.y());
  return p.normalized();
}

// The frame whose X is `twist` and Y is `plane`, at `anchor`.
btTransform JointFrame(const btVector3& anchor, const btVector3& twist, const btVector3& plane) {
  const btVector3 third = twist.cross(plane);
  const btMatrix3x3 basis(twist.x(), plane.x(), third.x(), twist.y(), plane.y(), third.y(), twist.z(), plane.z(),
                          third.z());
  return btTransform(basis, anchor);
}

Ragdoll* FindRagdoll(const World::Impl& impl, RagdollHandle handle) {
  if (handle == 0 || handle > impl.ragdolls.size()) return nullptr;
  return impl.ragdolls[handle - 1].get();
}

btRigidBody* PartBody(const World::Impl& impl, BodyId id) {
  const BodySlot* slot = impl.Find(id);
  return slot == nullptr ? nullptr : slot->body.get();
}

// Rotation from a to b as an axis times angle, the short way round.
btVector3 RotationVector(const btQuaternion& d_in) {
  btQuaternion d = d_in;
  if (d.w() < 0) d = btQuaternion(-d.x(), -d.y(), -d.z(), -d.w());
  btScalar angle = 2 * std::acos(std::min(d.w(), btScalar(1)));
  if (angle > kPi) angle -= 2 * kPi;
  const btVector3 axis(d.x(), d.y(), d.z());
  if (angle == 0 || axis.length2() <= btScalar(1.1754944e-38)) return btVector3(0, 0, 0);
  return axis.normalized() * angle;
}

// Inertia of a body about a world axis (unit).
btScalar InertiaAbout(const btRigidBody& body, const btVector3& axis) {
  const btVector3 inv = body.getInvInertiaTensorWorld() * axis;
  const btScalar i = axis.dot(inv);
  return i > 0 ? 1 / i : 0;
}

}  // namespace

RagdollHandle World::BuildRagdoll(const RagdollDesc& desc) {
  if (desc.parts == nullptr || desc.part_count < 1 || desc.part_count > kMaxRagdollParts) return 0;
  if (desc.parts[0].parent != 255) return 0;
  for (std::uint64_t i = 1; i < desc.part_count; ++i) {
    if (desc.parts[i].parent == 255 || desc.parts[i].parent >= i) return 0;
  }
  std::unique_lock lock(impl_->lock);
  Impl& impl = *impl_;
  const auto handle = static_cast<RagdollHandle>(impl.ragdolls.size() + 1);
  auto ragdoll = std::make_unique<Ragdoll>();
  ragdoll->motor_frequency_hz = desc.motor_frequency_hz;
  ragdoll->joint_friction_nm = std::max(desc.joint_friction_nm, 0.0f);
  const btQuaternion rotation(desc.rotation[0], desc.rotation[1], desc.rotation[2], desc.rotation[3]);
  const btVector3 position(desc.position[0], desc.position[1], desc.position[2]);
  const btTransform body_frame(rotation, position);
  const auto fail = [&] {
    for (const BodyId id : ragdoll->parts) impl.Remove(id);
    return RagdollHandle{0};
  };
  std::vector<btScalar> masses(desc.part_count);
  for (std::uint64_t i = 0; i < desc.part_count; ++i) masses[i] = std::max<btScalar>(desc.parts[i].mass_kg, 0.01);
  StabiliseMassRatios(desc.parts, masses);
  std::vector<btVector3> directions;
  for (std::uint64_t i = 0; i < desc.part_count; ++i) {
    const RagdollPart& part = desc.parts[i];
    const btVector3 joint(part.joint[0], part.joint[1], part.joint[2]);
    const btVector3 tip(part.tip[0], part.tip[1], part.tip[2]);
    const btVector3 bone = tip - joint;
    const btScalar length = bone.length();
    const btVector3 direction = bone.length2() > 0 ? bone / length : btVector3(0, 1, 0);
    const btQuaternion rest = RestRotation(direction);
    const btVector3 centre = joint + bone * 0.5;
    ragdoll->rest_rotations.push_back(rest);
    ragdoll->rest_centres.push_back(centre);
    directions.push_back(direction);

    const btScalar radius = std::max<btScalar>(part.radius_m, 0.005);
    const btScalar half = std::max<btScalar>(length / 2 - radius, 0.01);
    const btScalar mass = masses[i];
    auto data = std::make_shared<Shape::Impl>();
    data->kind = Shape::Impl::Kind::Hull;
    data->shape = std::make_unique<btCapsuleShape>(radius, 2 * half);
    data->mass = mass;
    data->shape->calculateLocalInertia(mass, data->inertia);
    ragdoll->masses.push_back(mass);
    ragdoll->inertias.push_back(data->inertia);
    const btVector3 at = body_frame * centre;
    const btQuaternion q = rotation * rest;
    if (!std::isfinite(double(part.radius_m) + part.mass_kg + at.x() + at.y() + at.z())) return fail();
    const BodyId id = impl.Add(Shape(std::move(data)), {at.x(), at.y(), at.z()}, 2,
                               {float(q.x()), float(q.y()), float(q.z()), float(q.w())}, Layer::Ragdoll);
    if (id == kNoBody) return fail();
    impl.slots[id & 0xFFFFu].group = handle;
    impl.slots[id & 0xFFFFu].body->setUserIndex3(static_cast<int>(i));
    ragdoll->parts.push_back(id);
  }
  for (std::uint64_t i = 1; i < desc.part_count; ++i) {
    const RagdollPart& part = desc.parts[i];
    btRigidBody& parent = *PartBody(impl, ragdoll->parts[part.parent]);
    btRigidBody& child = *PartBody(impl, ragdoll->parts[i]);
    const btVector3 anchor = body_frame * btVector3(part.joint[0], part.joint[1], part.joint[2]);
    const btVector3 twist = quatRotate(rotation, directions[i]);
    const btTransform frame = JointFrame(anchor, twist, PlaneAxis(twist));
    RagdollJoint joint;
    joint.parent = part.parent;
    joint.child = static_cast<std::uint8_t>(i);
    joint.constraint = std::make_unique<btConeTwistConstraint>(
        parent, child, parent.getWorldTransform().inverse() * frame, child.getWorldTransform().inverse() * frame);
    const btScalar swing = btScalar(part.swing_deg) * kDegToRad;
    joint.constraint->setLimit(swing, swing, btScalar(part.twist_deg) * kDegToRad);
    impl.world.addConstraint(joint.constraint.get(), true);  // parent and child never collide
    ragdoll->joints.push_back(std::move(joint));
  }
  impl.ragdolls.push_back(std::move(ragdoll));
  ++impl.live_ragdolls;
  return handle;
}

void World::RemoveRagdoll(RagdollHandle handle) {
  std::unique_lock lock(impl_->lock);
  Ragdoll* ragdoll = FindRagdoll(*impl_, handle);
  if (ragdoll == nullptr) return;
  for (RagdollJoint& joint : ragdoll->joints) impl_->world.removeConstraint(joint.constraint.get());
  for (const BodyId id : ragdoll->parts) impl_->Remove(id);
  impl_->ragdolls[handle - 1].reset();
  --impl_->live_ragdolls;
}

void World::Impl::RemoveAllRagdolls() {
  for (auto& ragdoll : ragdolls) {
    if (!ragdoll) continue;
    for (RagdollJoint& joint : ragdoll->joints) world.removeConstraint(joint.constraint.get());
    for (const BodyId id : ragdoll->parts) Remove(id);
    ragdoll.reset();
  }
  live_ragdolls = 0;
}

void World::ReadRagdoll(RagdollHandle handle, BodyState* states, std::size_t state_count) const {
  std::vector<BodyId> parts = RagdollParts(handle);
  if (parts.empty()) return;
  ReadBodies(parts.data(), parts.size(), states, state_count);
}

std::vector<BodyId> World::RagdollParts(RagdollHandle handle) const {
  SharedGuard lock(impl_->lock);
  const Ragdoll* ragdoll = FindRagdoll(*impl_, handle);
  return ragdoll == nullptr ? std::vector<BodyId>{} : ragdoll->parts;
}

RagdollHandle World::RagdollOf(BodyId body) const {
  if (body == kNoBody) return 0;
  SharedGuard lock(impl_->lock);
  const BodySlot* slot = impl_->Find(body);
  if (slot == nullptr) return 0;
  const Ragdoll* ragdoll = FindRagdoll(*impl_, slot->group);
  if (ragdoll == nullptr) return 0;
  return std::find(ragdoll->parts.begin(), ragdoll->parts.end(), body) != ragdoll->parts.end() ? slot->group : 0;
}

std::uint32_t World::ragdoll_count() const {
  SharedGuard lock(impl_->lock);
  return impl_->live_ragdolls;
}

void StabiliseMassRatios(const RagdollPart* parts, std::vector<btScalar>& masses) {
  btScalar total = 0;
  for (const btScalar m : masses) {
    if (!std::isfinite(m) || m <= 0) return;
    total += m;
  }
  // Raise the lighter side of each joint; a raised parent can push its own parent's side up,
  // so repeat until nothing moves (each pass only raises, and a part is bounded by the
  // heaviest mass, so this ends).
  for (bool raised = true; raised;) {
    raised = false;
    for (std::size_t i = 1; i < masses.size(); ++i) {
      btScalar& child = masses[i];
      btScalar& parent = masses[parts[i].parent];
      if (child * kMaxPartMassRatio < parent) {
        child = parent / kMaxPartMassRatio;
        raised = true;
      } else if (parent * kMaxPartMassRatio < child) {
        parent = child / kMaxPartMassRatio;
        raised = true;
      }
    }
  }
  btScalar raised_total = 0;
  for (const btScalar m : masses) raised_total += m;
  for (btScalar& m : masses) m *= total / raised_total;
}

btQuaternion ClampToJointLimits(const btQuaternion& relative, btScalar swing_rad, btScalar twist_rad) {
  btQuaternion r = relative.w() < 0 ? -relative : relative;  // the shorter way round
  // Twist about X, then the swing that is left: r = swing * twist.
  const btScalar twist_length = std::sqrt(r.x() * r.x() + r.w() * r.w());
  btQuaternion twist = twist_length > 1e-9 ? btQuaternion(r.x() / twist_length, 0, 0, r.w() / twist_length)
                                           : btQuaternion::getIdentity();
  btQuaternion swing = r * twist.inverse();
  bool changed = false;
  const auto limit = [&changed](btQuaternion q, btScalar max_angle) {
    if (q.w() < 0) q = -q;
    const btScalar half = std::acos(std::clamp<btScalar>(q.w(), -1, 1));
    const btScalar max_half = std::max<btScalar>(max_angle, 0) / 2;
    if (half <= max_half) return q;
    changed = true;
    const btVector3 axis(q.x(), q.y(), q.z());
    const btScalar length = axis.length();
    if (length < 1e-9) return btQuaternion::getIdentity();
    return btQuaternion(axis / length, 2 * max_half);
  };
  const btQuaternion clamped = limit(swing, swing_rad) * limit(twist, twist_rad);
  if (!changed) return relative;  // inside: exactly as given
  // Same hemisphere as the input: the drive reads the target's sign.
  return clamped.dot(relative) < 0 ? -clamped : clamped;
}

void World::DriveRagdoll(RagdollHandle handle, const RagdollTargets& targets) {
  std::unique_lock lock(impl_->lock);
  Impl& impl = *impl_;
  Ragdoll* ragdoll = FindRagdoll(impl, handle);
  if (ragdoll == nullptr) return;
  const auto part_rotation = [&](std::size_t i) {
    if (targets.part_rotations == nullptr || i >= targets.part_rotation_count) return btQuaternion::getIdentity();
    const auto& r = targets.part_rotations[i];
    btQuaternion q(r[0], r[1], r[2], r[3]);
    return q.length2() > 0 ? q.normalized() : btQuaternion::getIdentity();
  };
  for (RagdollJoint& joint : ragdoll->joints) {
    const std::size_t k = joint.child;
    const float e = targets.torques != nullptr && k < targets.torque_count ? targets.torques[k] : 0.0f;
    joint.torque = e > 0 ? e : 0;
    if (joint.torque > 0) {
      const btQuaternion bp = part_rotation(joint.parent) * ragdoll->rest_rotations[joint.parent];
      const btQuaternion bk = part_rotation(k) * ragdoll->rest_rotations[k];
      // Into the joint's frame, inside its limits, and back: a pose the limits forbid would
      // have the motor push against the constraint for ever.
      const btQuaternion a = joint.constraint->getAFrame().getRotation();
      const btQuaternion b = joint.constraint->getBFrame().getRotation();
      const btQuaternion relative = a.inverse() * (bp.inverse() * bk) * b;
      const btQuaternion clamped =
          ClampToJointLimits(relative, joint.constraint->getSwingSpan1(), joint.constraint->getTwistSpan());
      joint.target = clamped == relative ? bp.inverse() * bk : a * clamped * b.inverse();
    }
  }

  btRigidBody* root = PartBody(impl, ragdoll->parts[0]);
  const float follow = std::isnan(targets.follow) ? 0.0f : std::clamp(targets.follow, 0.0f, 1.0f);
  const bool kinematic = follow >= 1;
  if (root != nullptr && root->isKinematicObject() != kinematic) {
    // The library keeps a body's motion type in its broad-phase entry: out and in again.
    impl.world.removeRigidBody(root);
    if (kinematic) {
      root->setMassProps(0, btVector3(0, 0, 0));
      root->setCollisionFlags(root->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
      root->setActivationState(DISABLE_DEACTIVATION);
    } else {
      root->setCollisionFlags(root->getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
      root->setMassProps(ragdoll->masses[0], ragdoll->inertias[0]);
      root->updateInertiaTensor();
      root->forceActivationState(ACTIVE_TAG);
    }
    impl.world.addRigidBody(root);
    root->activate(true);
  }
  ragdoll->kinematic_target.reset();
  if (follow <= 0 || root == nullptr) return;
  const btScalar length = btQuaternion(targets.root_rotation[0], targets.root_rotation[1], targets.root_rotation[2],
                                       targets.root_rotation[3])
                              .length();
  const btQuaternion root_rotation =
      length > 0 && std::isfinite(length)
          ? btQuaternion(targets.root_rotation[0], targets.root_rotation[1], targets.root_rotation[2],
                         targets.root_rotation[3]) / length
          : btQuaternion::getIdentity();
  const btQuaternion q = root_rotation * part_rotation(0) * ragdoll->rest_rotations[0];
  const btVector3 t =
      btVector3(targets.root_position[0], targets.root_position[1], targets.root_position[2]) +
      quatRotate(root_rotation, ragdoll->rest_centres[0]);
  if (!std::isfinite(t.x() + t.y() + t.z())) return;
  const btScalar rate = btScalar(follow) / impl.step;
  const btTransform& now = root->getWorldTransform();
  root->setLinearVelocity((t - now.getOrigin()) * rate);
  root->setAngularVelocity(RotationVector(q * now.getRotation().inverse()) * rate);
  if (kinematic) ragdoll->kinematic_target = btTransform(q, t);
}

void World::Impl::PlaceKinematicRoots() {
  for (auto& ragdoll : ragdolls) {
    if (!ragdoll || !ragdoll->kinematic_target) continue;
    if (btRigidBody* root = PartBody(*this, ragdoll->parts[0])) {
      root->setWorldTransform(*ragdoll->kinematic_target);
      root->setInterpolationWorldTransform(*ragdoll->kinematic_target);
      world.updateSingleAabb(root);
    }
    ragdoll->kinematic_target.reset();
  }
}

void World::Impl::DriveJoints() {
  const btScalar h = step;
  for (auto& ragdoll : ragdolls) {
    if (!ragdoll) continue;
    const btScalar omega = 2 * kPi * std::max<btScalar>(ragdoll->motor_frequency_hz, 0);
    for (RagdollJoint& joint : ragdoll->joints) {
      btRigidBody* parent = PartBody(*this, ragdoll->parts[joint.parent]);
      btRigidBody* child = PartBody(*this, ragdoll->parts[joint.child]);
      if (parent == nullptr || child == nullptr) continue;
      const btVector3 relative = child->getAngularVelocity() - parent->getAngularVelocity();
      const btScalar limit = joint.torque > 0 ? joint.torque : ragdoll->joint_friction_nm;
      btVector3 change;  // wanted change of the relative angular velocity this step
      if (joint.torque > 0 && omega > 0) {
        // Implicit spring-damper (damping ratio 1): stable at any frequency and step.
        const btQuaternion wanted = parent->getOrientation() * joint.target;
        const btVector3 error = RotationVector(wanted * child->getOrientation().inverse());
        const btScalar denominator = 1 + 2 * omega * h + omega * omega * h * h;
        const btVector3 next = (relative + error * (omega * omega * h)) / denominator;
        change = next - relative;
      } else {
        change = -relative;  // friction holds the joint still, within its torque
      }
      const btScalar size = change.length();
      if (size < 1e-12 || limit <= 0) continue;
      const btVector3 axis = change / size;
      const btScalar ic = InertiaAbout(*child, axis);
      const btScalar ip = InertiaAbout(*parent, axis);
      const btScalar reduced = ic > 0 && ip > 0 ? ic * ip / (ic + ip) : std::max(ic, ip);
      const btScalar torque = std::min(reduced * size / h, btScalar(limit));
      const btVector3 impulse = axis * (torque * h);
      child->applyTorqueImpulse(impulse);
      parent->applyTorqueImpulse(-impulse);
    }
  }
}

}  // namespace kemlin::physics
