#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <cmath>
#include <mutex>

#include "engine/physics/internal/world_impl.h"

namespace kemlin::physics {

namespace {

// The closest hit so far of one cast.
struct Closest {
  btScalar fraction;
  BodyId body = kNoBody;
  btVector3 normal{0, 0, 0};
};

// Triangle hits of a height field in its local frame.
class FieldHits final : public btTriangleRaycastCallback {
 public:
  FieldHits(const btVector3& from, const btVector3& to, btScalar limit) : btTriangleRaycastCallback(from, to) {
    m_hitFraction = limit;
  }
  btScalar reportHit(const btVector3& normal, btScalar fraction, int, int) override {
    if (fraction < m_hitFraction) {
      hit = true;
      local_normal = normal;
    }
    return fraction;
  }
  bool hit = false;
  btVector3 local_normal{0, 0, 0};
};

// Visits the broad-phase leaves the ray crosses and tests each body that passes the filter.
class RayVisitor final : public btDbvt::ICollide {
 public:
  RayVisitor(const World::Impl& world, const btVector3& from, const btVector3& to, const BodyFilter& filter,
             Closest& closest)
      : world_(world), from_(from), to_(to), filter_(filter), closest_(closest) {}

  void Process(const btDbvtNode* leaf) override {
    const auto* proxy = static_cast<const btBroadphaseProxy*>(leaf->data);
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const BodyId id = static_cast<BodyId>(object->getUserIndex2());
    if (!filter_.ShouldCollide(id)) return;
    const BodySlot* slot = world_.Find(id);
    if (slot == nullptr || !filter_.ShouldCollideLocked(BodyView{id, slot->group})) return;
    const btTransform& pose = object->getWorldTransform();
    if (const HoleHeightField* field = slot->shape->height_field()) {
      const btTransform inverse = pose.inverse();
      const btVector3 from = inverse * from_;
      const btVector3 to = inverse * to_;
      FieldHits hits(from, to, closest_.fraction);
      field->RayWalk(&hits, from, to);
      if (hits.hit && hits.m_hitFraction < closest_.fraction) {
        closest_.fraction = hits.m_hitFraction;
        closest_.body = id;
        closest_.normal = pose.getBasis() * hits.local_normal;
      }
      return;
    }
    btCollisionWorld::ClosestRayResultCallback result(from_, to_);
    result.m_closestHitFraction = closest_.fraction;
    btTransform from_pose = btTransform::getIdentity();
    btTransform to_pose = btTransform::getIdentity();
    from_pose.setOrigin(from_);
    to_pose.setOrigin(to_);
    btCollisionWorld::rayTestSingle(from_pose, to_pose, const_cast<btCollisionObject*>(object),
                                    object->getCollisionShape(), pose, result);
    if (result.hasHit() && result.m_closestHitFraction < closest_.fraction) {
      closest_.fraction = result.m_closestHitFraction;
      closest_.body = id;
      closest_.normal = result.m_hitNormalWorld;
    }
  }

 private:
  const World::Impl& world_;
  btVector3 from_;
  btVector3 to_;
  const BodyFilter& filter_;
  Closest& closest_;
};

}  // namespace

std::optional<RayHit> World::CastRay(const std::array<double, 3>& origin, const std::array<float, 3>& direction,
                                     const BodyFilter& filter) const {
  const btVector3 from(origin[0], origin[1], origin[2]);
  const btVector3 delta(direction[0], direction[1], direction[2]);
  if (!(delta.length2() > 0) || !std::isfinite(delta.length2()) ||
      !std::isfinite(from.x() + from.y() + from.z())) return std::nullopt;
  const btVector3 to = from + delta;

  // Each cast keeps its own walk stack: the broad phase's own ray walk shares one.
  const btVector3 unit = delta.normalized();
  btVector3 inverse;
  unsigned int signs[3];
  for (int i = 0; i < 3; ++i) {
    inverse[i] = unit[i] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / unit[i];
    signs[i] = inverse[i] < 0;
  }
  const btScalar reach = unit.dot(delta);
  // Kept per thread, so a cast allocates nothing once the thread has cast before.
  thread_local btAlignedObjectArray<const btDbvtNode*> stack;

  Closest closest{std::nextafter(btScalar(1), btScalar(2))};
  SharedGuard lock(impl_->lock);
  RayVisitor visitor(*impl_, from, to, filter, closest);
  // Boxes grown by a tenth of a millimetre: a ray along a box's face (a ray down a height
  // field's far edge) still reaches the shape's own test, which decides.
  const btVector3 grow(btScalar(1e-4), btScalar(1e-4), btScalar(1e-4));
  for (const btDbvt& tree : impl_->broadphase.m_sets) {
    if (tree.m_root != nullptr) {
      tree.rayTestInternal(tree.m_root, from, to, inverse, signs, reach, -grow, grow, stack, visitor);
    }
  }
  if (closest.body == kNoBody || closest.fraction > 1) return std::nullopt;

  RayHit hit;
  hit.body = static_cast<std::int32_t>(closest.body);
  hit.fraction = static_cast<float>(closest.fraction);
  const float f = hit.fraction;
  hit.point = {origin[0] + double(f * direction[0]), origin[1] + double(f * direction[1]),
               origin[2] + double(f * direction[2])};
  btVector3 normal = closest.normal;
  if (normal.length2() > 0) {
    normal.normalize();
  } else {
    normal = -unit;
  }
  hit.normal = {float(normal.x()), float(normal.y()), float(normal.z())};
  return hit;
}

}  // namespace kemlin::physics
