#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <set>

#include "engine/physics/internal/shape_impl.h"

namespace kemlin::physics {

namespace {

void CombineCallbacks() {
  // Friction is the geometric mean, restitution the larger of the two.
  gCalculateCombinedFrictionCallback = [](const btCollisionObject* a, const btCollisionObject* b) {
    return btSqrt(a->getFriction() * b->getFriction());
  };
  gCalculateCombinedRestitutionCallback = [](const btCollisionObject* a, const btCollisionObject* b) {
    return std::max(a->getRestitution(), b->getRestitution());
  };
}

class HoleFilter final : public btTriangleCallback {
 public:
  HoleFilter(const HoleHeightField& field, btTriangleCallback* inner) : field_(field), inner_(inner) {}
  void processTriangle(btVector3* triangle, int part, int index) override {
    if (!field_.HasHoleCorner(triangle)) inner_->processTriangle(triangle, part, index);
  }

 private:
  const HoleHeightField& field_;
  btTriangleCallback* inner_;
};

bool Finite(float value) { return std::isfinite(value); }

}  // namespace

void InitPhysicsLibrary() {
  static std::once_flag once;
  std::call_once(once, CombineCallbacks);
}

HoleHeightField::HoleHeightField(int side, const float* heights, btScalar min_height, btScalar max_height,
                                 const std::vector<std::uint8_t>* holes, const btVector3& scale)
    : btHeightfieldTerrainShape(side, side, heights, min_height, max_height, 1, false),
      side_(side),
      holes_(holes),
      scale_(scale) {
  any_hole_ = std::find(holes->begin(), holes->end(), std::uint8_t{1}) != holes->end();
  setLocalScaling(scale);
}

bool HoleHeightField::HasHoleCorner(const btVector3* triangle) const {
  if (!any_hole_) return false;
  const btScalar half = btScalar(side_ - 1) / 2;
  for (int i = 0; i < 3; ++i) {
    const auto grid = [&](btScalar value, btScalar spacing) {
      const long cell = std::lround(value / spacing + half);
      return static_cast<int>(std::clamp<long>(cell, 0, side_ - 1));
    };
    const int x = grid(triangle[i].x(), scale_.x());
    const int z = grid(triangle[i].z(), scale_.z());
    if ((*holes_)[static_cast<std::size_t>(z) * static_cast<std::size_t>(side_) + static_cast<std::size_t>(x)]) {
      return true;
    }
  }
  return false;
}

void HoleHeightField::processAllTriangles(btTriangleCallback* callback, const btVector3& aabb_min,
                                          const btVector3& aabb_max) const {
  if (!any_hole_) {
    btHeightfieldTerrainShape::processAllTriangles(callback, aabb_min, aabb_max);
    return;
  }
  HoleFilter filter(*this, callback);
  btHeightfieldTerrainShape::processAllTriangles(&filter, aabb_min, aabb_max);
}

void HoleHeightField::RayWalk(btTriangleCallback* callback, const btVector3& ray_from, const btVector3& ray_to) const {
  // The library's walk steps through every grid cell along the ray, also outside the
  // field, so a long ray or a tiny spacing would take for ever: only the part of the ray
  // within the field's bounds (a cell wider, so border hits stay) is walked. The callback
  // measures hits on the whole ray, so fractions do not change.
  const btVector3 half_extents = (m_localAabbMax - m_localAabbMin) * btScalar(0.5) * scale_;
  const btVector3 slack(scale_.x(), btScalar(1e-6) * (btScalar(1) + half_extents.y()), scale_.z());
  const btVector3 low = -half_extents - slack;
  const btVector3 high = half_extents + slack;
  const btVector3 delta = ray_to - ray_from;
  btScalar enter = 0;
  btScalar leave = 1;
  for (int axis = 0; axis < 3; ++axis) {
    if (delta[axis] == 0) {
      if (ray_from[axis] < low[axis] || ray_from[axis] > high[axis]) return;
      continue;
    }
    btScalar a = (low[axis] - ray_from[axis]) / delta[axis];
    btScalar b = (high[axis] - ray_from[axis]) / delta[axis];
    if (a > b) std::swap(a, b);
    enter = std::max(enter, a);
    leave = std::min(leave, b);
  }
  if (!(enter <= leave)) return;
  btVector3 from = ray_from + delta * enter;
  btVector3 to = ray_from + delta * leave;
  // An axis the ray does not move along keeps its value exactly.
  for (int axis = 0; axis < 3; ++axis) {
    if (delta[axis] == 0) {
      from[axis] = ray_from[axis];
      to[axis] = ray_from[axis];
    }
  }
  if (from.x() == to.x() && from.z() == to.z()) {
    // The library's walk drops a vertical ray on the far edges; the triangles around it,
    // edges included, are few.
    btVector3 low = from;
    btVector3 high = from;
    low.setMin(to);
    high.setMax(to);
    // Half a spacing either side, so that a ray on a cell border sees the cells on both sides.
    const btVector3 half(scale_.x() / 2, 0, scale_.z() / 2);
    processAllTriangles(callback, low - half, high + half);
    return;
  }
  HoleFilter filter(*this, callback);
  performRaycast(&filter, from, to);
}

Shape World::HeightFieldShape(const HeightFieldDesc& desc) {
  InitPhysicsLibrary();
  const std::uint64_t side = desc.samples_per_side;
  if (desc.samples == nullptr || side < 2 || side > 32768 || desc.sample_total != side * side) return {};
  const auto& s = desc.scale;
  if (!Finite(s[0]) || !Finite(s[1]) || !Finite(s[2]) || s[0] <= 0 || s[2] <= 0) return {};

  auto impl = std::make_shared<Shape::Impl>();
  impl->kind = Shape::Impl::Kind::HeightField;
  impl->heights.assign(desc.samples, desc.samples + desc.sample_total);
  impl->holes.assign(desc.sample_total, 0);
  float low = 0;
  float high = 0;
  bool any = false;
  for (std::size_t i = 0; i < impl->heights.size(); ++i) {
    const float h = impl->heights[i];
    if (h == kHoleSample) {
      impl->holes[i] = 1;
      continue;
    }
    if (!Finite(h)) return {};
    low = any ? std::min(low, h) : h;
    high = any ? std::max(high, h) : h;
    any = true;
  }
  // Holes take the lowest height so that they do not widen the bounds.
  for (std::size_t i = 0; i < impl->heights.size(); ++i) {
    if (impl->holes[i]) impl->heights[i] = low;
  }
  const btVector3 scale(s[0], s[1], s[2]);
  impl->shape = std::make_unique<HoleHeightField>(static_cast<int>(side), impl->heights.data(), low, high,
                                                  &impl->holes, scale);
  // The library centres the field on its bounds; the shape's origin is sample (0, 0) at
  // height 0.
  const btScalar half = btScalar(side - 1) / 2;
  impl->local.setOrigin(btVector3(half * s[0], (btScalar(low) + btScalar(high)) / 2 * s[1], half * s[2]));
  return Shape(std::move(impl));
}

Shape Shape::FromMesh(const MeshDesc& desc) {
  InitPhysicsLibrary();
  if (desc.vertices == nullptr || desc.indices == nullptr || desc.vertex_count == 0) return {};
  if (desc.vertex_count > 0x7FFFFFFF) return {};
  auto impl = std::make_shared<Shape::Impl>();
  impl->kind = Shape::Impl::Kind::Mesh;
  impl->vertices.resize(desc.vertex_count * 3);
  for (std::size_t i = 0; i < impl->vertices.size(); ++i) {
    if (!Finite(desc.vertices[i])) return {};
    impl->vertices[i] = desc.vertices[i];
  }
  const auto vertex = [&](std::uint32_t index) {
    const btScalar* v = &impl->vertices[static_cast<std::size_t>(index) * 3];
    return btVector3(v[0], v[1], v[2]);
  };
  std::set<std::array<std::uint32_t, 3>> seen;
  const std::uint64_t triangles = desc.index_count / 3;
  for (std::uint64_t t = 0; t < triangles; ++t) {
    const std::uint32_t* tri = desc.indices + t * 3;
    for (int k = 0; k < 3; ++k) {
      if (tri[k] >= desc.vertex_count) return {};
    }
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) continue;
    const btVector3 a = vertex(tri[0]);
    if ((vertex(tri[1]) - a).cross(vertex(tri[2]) - a).length2() <= btScalar(1e-20)) continue;
    std::array<std::uint32_t, 3> key{tri[0], tri[1], tri[2]};
    std::sort(key.begin(), key.end());
    if (!seen.insert(key).second) continue;
    for (int k = 0; k < 3; ++k) impl->indices.push_back(static_cast<int>(tri[k]));
  }
  if (impl->indices.empty()) return {};
  impl->mesh = std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(impl->indices.size() / 3), impl->indices.data(), static_cast<int>(3 * sizeof(int)),
      static_cast<int>(desc.vertex_count), impl->vertices.data(), static_cast<int>(3 * sizeof(btScalar)));
  impl->shape = std::make_unique<btBvhTriangleMeshShape>(impl->mesh.get(), true, true);
  return Shape(std::move(impl));
}

Shape BuildHull(const float* points, std::uint64_t count, float scale) {
  InitPhysicsLibrary();
  if (points == nullptr || count < 3 || count > (1u << 20) || !Finite(scale) || scale <= 0) return {};
  std::vector<btScalar> scaled(count * 3);
  for (std::size_t i = 0; i < scaled.size(); ++i) {
    if (!Finite(points[i])) return {};
    scaled[i] = btScalar(points[i]) * btScalar(scale);
  }
  btConvexHullComputer hull;
  if (hull.compute(scaled.data(), 3 * sizeof(btScalar), static_cast<int>(count), 0, 0) < 0 ||
      hull.faces.size() == 0) {
    return {};
  }

  // Volume, centre of mass and second moments from tetrahedra against the first vertex.
  const btVector3 base = hull.vertices[0];
  btScalar volume = 0;
  btVector3 centre(0, 0, 0);
  btScalar cov[3][3] = {};
  for (int f = 0; f < hull.faces.size(); ++f) {
    const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
    const int a_index = first->getSourceVertex();
    const btConvexHullComputer::Edge* edge = first->getNextEdgeOfFace();
    while (edge->getTargetVertex() != a_index) {
      const btVector3 a = hull.vertices[a_index] - base;
      const btVector3 b = hull.vertices[edge->getSourceVertex()] - base;
      const btVector3 c = hull.vertices[edge->getTargetVertex()] - base;
      const btScalar det = a.dot(b.cross(c));
      volume += det / 6;
      centre += det / 24 * (a + b + c);
      const btVector3 v[3] = {a, b, c};
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          btScalar sum = 0;
          for (int p = 0; p < 3; ++p) {
            for (int q = 0; q < 3; ++q) sum += v[p][i] * v[q][j] * (p == q ? 2 : 1);
          }
          cov[i][j] += det / 120 * sum;
        }
      }
      edge = edge->getNextEdgeOfFace();
    }
  }
  if (volume < 0) {
    volume = -volume;
    centre = -centre;
    for (auto& row : cov) {
      for (btScalar& value : row) value = -value;
    }
  }
  if (!(volume > btScalar(1e-12))) return {};
  centre /= volume;
  constexpr btScalar kDensity = 1000;
  btMatrix3x3 inertia;
  btScalar shifted[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) shifted[i][j] = cov[i][j] - volume * centre[i] * centre[j];
  }
  const btScalar trace = shifted[0][0] + shifted[1][1] + shifted[2][2];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) inertia[i][j] = kDensity * ((i == j ? trace : 0) - shifted[i][j]);
  }
  btMatrix3x3 axes;
  axes.setIdentity();
  inertia.diagonalize(axes, btScalar(1e-12), 32);

  auto impl = std::make_shared<Shape::Impl>();
  impl->kind = Shape::Impl::Kind::Hull;
  impl->mass = kDensity * volume;
  impl->inertia = btVector3(inertia[0][0], inertia[1][1], inertia[2][2]);
  impl->local = btTransform(axes, base + centre);

  // The library's hull is shrunk by its margin so that its rounded surface stays at the points.
  btConvexHullComputer shrunk;
  const btScalar margin = shrunk.compute(scaled.data(), 3 * sizeof(btScalar), static_cast<int>(count),
                                         btScalar(0.04), btScalar(0.25));
  const btConvexHullComputer& used = margin > 0 ? shrunk : hull;
  auto shape = std::make_unique<btConvexHullShape>();
  const btTransform to_local = impl->local.inverse();
  for (int i = 0; i < used.vertices.size(); ++i) shape->addPoint(to_local * used.vertices[i], false);
  shape->recalcLocalAabb();
  shape->setMargin(margin > 0 ? margin : 0);
  impl->shape = std::move(shape);
  return Shape(std::move(impl));
}

}  // namespace kemlin::physics
