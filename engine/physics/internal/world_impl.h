#pragma once

// The world behind World: the library's dynamics world, the body table and the lock that
// lets queries run beside each other while changes and the step run alone.

#include <btBulletDynamicsCommon.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/physics/api/job_system.h"
#include "engine/physics/api/physics.h"
#include "engine/physics/internal/reader_lock.h"
#include "engine/physics/internal/shape_impl.h"

namespace kemlin::physics {

// Lets two bodies meet only when their layers collide.
class LayerFilter final : public btOverlapFilterCallback {
 public:
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override;
};

struct BodySlot {
  std::unique_ptr<btRigidBody> body;
  std::shared_ptr<const Shape::Impl> shape;
  std::uint16_t counter = 0;
  std::uint32_t group = 0;
};

struct Character;
struct Ragdoll;

// One contact of a character's capsule: on the other body, normal pointing at the character.
struct CharacterContact {
  btVector3 point;
  btVector3 normal;
  btScalar distance = 0;
  const btCollisionObject* object = nullptr;
};
inline constexpr std::size_t kMaxCharacterContacts = 256;

struct World::Impl {
  explicit Impl(const WorldSettings& settings);
  ~Impl();

  // The live slot of an identifier, or null.
  const BodySlot* Find(BodyId id) const;
  BodyId Add(const Shape& shape, const std::array<double, 3>& position, std::uint8_t motion,
             const std::array<float, 4>& rotation, Layer layer);
  void Remove(BodyId id);

  float step;
  btVector3 gravity;
  std::uint32_t max_bodies;

  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  LayerFilter layer_filter;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  std::unique_ptr<JobSystem> jobs;

  mutable StripedLock lock;
  std::vector<BodySlot> slots;
  std::deque<std::uint32_t> free_slots;  // reused first in, first out
  std::uint32_t live = 0;

  // Characters by handle - 1; an empty pointer is a removed character.
  std::vector<std::unique_ptr<Character>> characters;
  // The contacts of the character being moved; filled under the exclusive lock.
  std::array<CharacterContact, kMaxCharacterContacts> contact_scratch;

  // Ragdolls by handle - 1; an empty pointer is a removed ragdoll.
  std::vector<std::unique_ptr<Ragdoll>> ragdolls;
  std::uint32_t live_ragdolls = 0;
  // Joint motors and friction, once per library step.
  void DriveJoints();
  // Kinematic roots reach their targets at the end of the step.
  void PlaceKinematicRoots();
  void RemoveAllRagdolls();
};

inline constexpr float kMaxLinearVelocity = 500.0f;
inline constexpr float kMaxAngularVelocity = 47.12389f;

}  // namespace kemlin::physics
