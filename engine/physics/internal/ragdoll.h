#pragma once

// A ragdoll: its part bodies (in the world's body table), its joints, its rest pose and the
// drive the last DriveRagdoll left in it.

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/physics/api/physics.h"

namespace kemlin::physics {

struct RagdollJoint {
  std::unique_ptr<btConeTwistConstraint> constraint;
  std::uint8_t parent = 0;
  std::uint8_t child = 0;
  btScalar torque = 0;  // motor limit; 0 leaves the joint limp
  btQuaternion target = btQuaternion::getIdentity();  // conj(parent) x child, in body space
};

struct Ragdoll {
  std::vector<BodyId> parts;
  std::vector<btQuaternion> rest_rotations;
  std::vector<btVector3> rest_centres;
  std::vector<btScalar> masses;
  std::vector<btVector3> inertias;
  std::vector<RagdollJoint> joints;  // one per non-root part, in part order
  btScalar motor_frequency_hz = 20;
  btScalar joint_friction_nm = 1;
  std::optional<btTransform> kinematic_target;  // where a kinematic root ends this step
};

// Heaviest-to-lightest ratio allowed between a part and its parent; the constraint solver
// loses stiffness on chains with larger ratios (a hand on a heavy chest jitters and drifts).
inline constexpr btScalar kMaxPartMassRatio = 8;

// Part masses (`masses[i]` of `parts[i]`, parents before children) raised where a part is
// lighter than its parent or a child allows by `kMaxPartMassRatio`, then scaled so that the
// ragdoll keeps its total mass. Non-finite masses are left alone (the build refuses them).
void StabiliseMassRatios(const RagdollPart* parts, std::vector<btScalar>& masses);

// `relative` (a child's rotation in its joint's frame, twist about X) brought inside the
// joint's limits: the twist angle into ±`twist_rad`, the swing's cone angle into `swing_rad`.
btQuaternion ClampToJointLimits(const btQuaternion& relative, btScalar swing_rad, btScalar twist_rad);

}  // namespace kemlin::physics
