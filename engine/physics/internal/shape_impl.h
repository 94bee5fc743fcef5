#pragma once

// What a Shape holds: the library shape, the data it reads (the library keeps pointers to
// the caller's arrays, so the shape owns copies), where the library shape sits in the
// shape's own frame, and the mass properties of a hull.

#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/physics/api/physics.h"

namespace kemlin::physics {

// A height field that skips every triangle with a hole corner.
class HoleHeightField final : public btHeightfieldTerrainShape {
 public:
  HoleHeightField(int side, const float* heights, btScalar min_height, btScalar max_height,
                  const std::vector<std::uint8_t>* holes, const btVector3& scale);

  void processAllTriangles(btTriangleCallback* callback, const btVector3& aabb_min,
                           const btVector3& aabb_max) const override;
  // The library's ray walk is not virtual; callers pass their callback here instead.
  void RayWalk(btTriangleCallback* callback, const btVector3& from, const btVector3& to) const;

  bool HasHoleCorner(const btVector3* triangle) const;
  bool AnyHole() const { return any_hole_; }

 private:
  int side_;
  const std::vector<std::uint8_t>* holes_;
  btVector3 scale_;
  bool any_hole_ = false;
};

struct Shape::Impl {
  enum class Kind : std::uint8_t { HeightField, Mesh, Hull };
  Kind kind = Kind::Hull;

  std::vector<float> heights;
  std::vector<std::uint8_t> holes;
  std::vector<btScalar> vertices;
  std::vector<int> indices;
  std::unique_ptr<btTriangleIndexVertexArray> mesh;

  // Pose of the library shape in the shape's frame.
  btTransform local = btTransform::getIdentity();
  btScalar mass = 0;
  btVector3 inertia{0, 0, 0};

  // Last, so it goes before the data it reads.
  std::unique_ptr<btCollisionShape> shape;

  const HoleHeightField* height_field() const {
    return kind == Kind::HeightField ? static_cast<const HoleHeightField*>(shape.get()) : nullptr;
  }
};

// The convex hull of `points` (three floats each) times `scale`; empty when refused.
Shape BuildHull(const float* points, std::uint64_t count, float scale);

}  // namespace kemlin::physics
