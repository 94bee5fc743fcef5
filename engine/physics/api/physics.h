#pragma once

// The one physics world of the game and what other modules use of it: collision shapes,
// bodies, ray casts and the read-back of body states. The simulation library stays behind
// this header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kemlin::jobs {
class Scheduler;
}

namespace kemlin::physics {

class JobSystem;

// Body identifiers: index in the low 16 bits, reuse counter above; all ones is no body.
using BodyId = std::uint32_t;
inline constexpr BodyId kNoBody = 0xFFFFFFFFu;

struct Vec3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

enum class Layer : std::uint16_t { Static = 0, Moving = 1, Character = 2, Ragdoll = 3 };
inline constexpr std::uint16_t kLayerCount = 4;

// Whether two object layers collide: the pairs 0-1, 1-1, 0-3, 1-3 and 3-3, one bit per
// unordered pair (a <= b) at b*(b+1)/2 + a.
inline constexpr std::uint32_t kLayerPairBits =
    (1u << (1 * 2 / 2 + 0)) | (1u << (1 * 2 / 2 + 1)) | (1u << (3 * 4 / 2 + 0)) | (1u << (3 * 4 / 2 + 1)) |
    (1u << (3 * 4 / 2 + 3));
constexpr bool LayersCollide(std::uint16_t a, std::uint16_t b) {
  if (a >= kLayerCount || b >= kLayerCount) return false;
  if (a > b) {
    const std::uint16_t t = a;
    a = b;
    b = t;
  }
  return ((kLayerPairBits >> (b * (b + 1) / 2 + a)) & 1u) != 0;
}

struct WorldSettings {
  std::uint32_t max_bodies = 65536;
  std::uint32_t max_body_pairs = 65536;
  std::uint32_t max_contact_constraints = 16384;
  float step = 1.0f / 64.0f;
  std::array<float, 3> gravity{0.0f, -9.81f, 0.0f};
  jobs::Scheduler* jobs = nullptr;
};

struct HeightFieldDesc {
  const float* samples = nullptr;  // samples_per_side rows of samples_per_side heights
  std::uint64_t sample_total = 0;
  std::uint32_t samples_per_side = 0;
  std::array<float, 3> scale{1.0f, 1.0f, 1.0f};  // x spacing, height factor, z spacing
};

// A sample of this value is a hole in the surface.
inline constexpr float kHoleSample = 3.4028235e38f;

struct MeshDesc {
  const float* vertices = nullptr;  // three floats per vertex
  std::uint64_t vertex_count = 0;
  const std::uint32_t* indices = nullptr;
  std::uint64_t index_count = 0;
};

struct ConvexHullBodyDesc {
  const float* points = nullptr;  // three floats per point
  std::uint64_t point_count = 0;
  float scale = 1.0f;
  std::array<double, 3> position{0, 0, 0};
  std::array<float, 4> rotation{0, 0, 0, 1};
  std::uint8_t motion = 0;
};

// An immutable, shared collision shape; empty means no shape. Bodies keep their own
// reference, so a handle may go as soon as its body is added.
class Shape {
 public:
  struct Impl;
  Shape() = default;
  explicit Shape(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  static Shape FromMesh(const MeshDesc& desc);

  explicit operator bool() const { return impl_ != nullptr; }
  const std::shared_ptr<const Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

struct RayHit {
  std::int32_t body = -1;
  float fraction = 0;
  std::array<double, 3> point{0, 0, 0};
  std::array<float, 3> normal{0, 0, 0};
};

struct BodyState {
  std::array<double, 3> position{0, 0, 0};
  std::array<float, 4> rotation{0, 0, 0, 1};
  std::array<float, 3> linear_velocity{0, 0, 0};
  std::array<float, 3> angular_velocity{0, 0, 0};
};

// What a ray cast may test: first by identifier, then the body itself (its collision group
// number, 0 for none).
struct BodyView {
  BodyId id = kNoBody;
  std::uint32_t group = 0;
};

class BodyFilter {
 public:
  virtual ~BodyFilter() = default;
  virtual bool ShouldCollide(BodyId) const { return true; }
  virtual bool ShouldCollideLocked(const BodyView&) const { return true; }
};

// Ignores one body; kNoBody ignores none.
class IgnoreSingleBodyFilter final : public BodyFilter {
 public:
  explicit IgnoreSingleBodyFilter(BodyId body) : body_(body) {}
  bool ShouldCollide(BodyId id) const override { return id != body_; }

 private:
  BodyId body_;
};

// Skips one body and every part of one ragdoll (parts carry the ragdoll's handle as their
// group number); ragdoll 0 skips no ragdoll.
class SkipBodyAndRagdoll final : public BodyFilter {
 public:
  SkipBodyAndRagdoll(std::uint32_t body_id, std::uint32_t ragdoll_handle) : body(body_id), ragdoll(ragdoll_handle) {}
  bool ShouldCollide(BodyId id) const override { return id != body; }
  bool ShouldCollideLocked(const BodyView& view) const override { return ragdoll == 0 || view.group != ragdoll; }

  std::uint32_t body;
  std::uint32_t ragdoll;
};

// A walking capsule: its bottom touches `position` (the feet).
struct CharacterDesc {
  float radius = 0.3f;
  float height = 1.8f;  // bottom to top
  float max_slope_deg = 50.0f;
  float step_up = 0.4f;
  float stick_down = 0.5f;
  std::array<double, 3> position{0, 0, 0};
  std::uint8_t inner_body = 0;  // 1: a kinematic capsule on the character layer that rays find
};

// Ground: 0 on ground, 1 on ground too steep to stand on, 2 touching something that does not
// support it, 3 in the air.
struct CharacterState {
  std::array<double, 3> position{0, 0, 0};
  std::array<float, 3> velocity{0, 0, 0};
  std::uint8_t ground = 3;
  std::array<float, 3> ground_normal{0, 1, 0};
  std::array<float, 3> ground_velocity{0, 0, 0};
};

// Character handles are 1-based and never reused; 0 is no character.
using CharacterHandle = std::uint32_t;

// One part of a ragdoll, in the body's frame: a capsule from `joint` to `tip`.
struct RagdollPart {
  std::uint8_t parent = 255;  // 255 for the root
  std::array<float, 3> joint{0, 0, 0};
  std::array<float, 3> tip{0, 1, 0};
  float radius_m = 0.05f;
  float mass_kg = 1.0f;
  float swing_deg = 45.0f;
  float twist_deg = 20.0f;
};

struct RagdollDesc {
  const RagdollPart* parts = nullptr;
  std::uint64_t part_count = 0;
  std::array<double, 3> position{0, 0, 0};
  std::array<float, 4> rotation{0, 0, 0, 1};  // must be of unit length
  float motor_frequency_hz = 20.0f;
  float joint_friction_nm = 1.0f;
};

// Ragdoll handles are 1-based and never reused; 0 is none or failure.
using RagdollHandle = std::uint32_t;
inline constexpr std::uint64_t kMaxRagdollParts = 64;

// One tick's order for a ragdoll: joint torques toward a pose, and how firmly the root part
// follows the body (0 free, 1 kinematic).
struct RagdollTargets {
  std::array<double, 3> root_position{0, 0, 0};
  std::array<float, 4> root_rotation{0, 0, 0, 1};
  const std::array<float, 4>* part_rotations = nullptr;  // relative to the rest pose; may be absent
  std::uint64_t part_rotation_count = 0;
  const float* torques = nullptr;  // N·m per part; the root's is unused
  std::uint64_t torque_count = 0;
  float follow = 0;
};

// Makes the library ready; cheap after the first call and safe from any thread.
void InitPhysicsLibrary();

class World {
 public:
  struct Impl;
  explicit World(const WorldSettings& settings);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Builders that need no world and may run on any thread; empty on refusal.
  static Shape HeightFieldShape(const HeightFieldDesc& desc);

  // motion: 0 static, 1 kinematic, 2 dynamic. kNoBody (as -1) when the world is full, the
  // shape is empty, or a dynamic body would have no mass (height fields and meshes).
  BodyId AddBody(const Shape& shape, const std::array<double, 3>& position, std::uint8_t motion,
                 const std::array<float, 4>& rotation);
  BodyId AddConvexHullBody(const ConvexHullBodyDesc& desc);
  // kNoBody and stale identifiers are ignored.
  void RemoveBody(BodyId body);

  void Step();

  // Characters: sweeps see static and moving bodies only; a character pushes nothing.
  CharacterHandle AddCharacter(const CharacterDesc& desc);
  // Moves the character over one step from `state.position` with `desired_velocity`. The
  // input comes back unchanged for handle 0, a handle without a character, or a non-finite
  // position or velocity.
  CharacterState UpdateCharacter(CharacterHandle handle, const CharacterState& state,
                                 const std::array<float, 3>& desired_velocity);
  // Frees the character and its inner body; 0 and empty slots do nothing.
  void RemoveCharacter(CharacterHandle handle);
  // The inner body of a character, kNoBody when it has none.
  BodyId CharacterInnerBody(CharacterHandle handle) const;

  // Ragdolls: one dynamic capsule per part on the ragdoll layer, cone-twist joints to the
  // parents. 0 when the parts are refused or the world cannot hold them.
  RagdollHandle BuildRagdoll(const RagdollDesc& desc);
  // 0, out-of-range and removed handles do nothing.
  void RemoveRagdoll(RagdollHandle handle);
  void DriveRagdoll(RagdollHandle handle, const RagdollTargets& targets);
  // Writes part i into states[i] for i below the smaller of part and state count.
  void ReadRagdoll(RagdollHandle handle, BodyState* states, std::size_t state_count) const;
  // The ragdoll the body is a part of, else 0.
  RagdollHandle RagdollOf(BodyId body) const;
  // The part bodies, in part order; empty for an invalid handle.
  std::vector<BodyId> RagdollParts(RagdollHandle handle) const;
  std::uint32_t ragdoll_count() const;  // live ragdolls

  // Safe from several threads at once, also beside the changes above.
  std::optional<RayHit> CastRay(const std::array<double, 3>& origin, const std::array<float, 3>& direction,
                                const BodyFilter& filter) const;
  void ReadBodies(const BodyId* ids, std::size_t id_count, BodyState* states, std::size_t state_count) const;

  float step() const;
  std::array<float, 3> gravity() const;
  JobSystem& job_system() const;
  std::uint32_t body_count() const;

  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The world's service singleton; never owns the World.
struct Service {
  World* world = nullptr;
};

}  // namespace kemlin::physics
