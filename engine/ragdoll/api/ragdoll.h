#pragma once

// What the ragdoll module decides per body and tick, as pure functions: the state a ragdoll
// is in (down, getting up, up), its joint torques from mass, damage and condition, how
// firmly its root follows the body, and whether it is kept. The module (its components,
// tuning file and systems) builds on these.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/body/api/body.h"
#include "engine/physics/api/physics.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::ragdoll {

enum class RagdollState : std::uint8_t { Up = 0, Down = 1, GettingUp = 2 };

// Component (Derived): the body's ragdoll handle and where its drive stands.
struct RagdollBody {
  std::uint32_t id = 0;  // physics ragdoll handle; 0 none
  std::uint32_t ticks = 0;
  std::uint8_t state = 0;  // RagdollState
  double root_x = 0;
  double root_z = 0;
};

// The tuning values, with their defaults.
struct Tuning {
  std::uint8_t max_level = 0;
  float torque_nm_per_kg = 6.0f;
  float motor_frequency_hz = 20.0f;
  float joint_friction_nm = 1.0f;
  float down_torque_share = 0.15f;
  std::uint32_t get_up_ticks = 96;
  std::uint32_t release_ticks = 128;
};

inline constexpr std::size_t kMaxRagdollLayoutParts = 32;

// Down or dead by the body's limit flags.
constexpr bool DownOrDead(std::uint8_t flags) { return (flags & (body::kDown | body::kDead)) != 0; }

// One tick of the state: `down_or_dead` from the body's limits.
void StepState(RagdollBody& ragdoll, bool down_or_dead, const Tuning& tuning);

// How firmly the root follows the body, 0 to 1, from the state as just stepped.
float FollowFactor(const RagdollBody& ragdoll, const Tuning& tuning);

// Joint torques of the first 32 parts into `out` (returns the count): torque_nm_per_kg ×
// body mass × motor_share × health × share, share 0 dead, down_torque_share down, else 1.
// `flags` null means no limits; `damage` null means unhurt.
std::size_t JointTorques(std::span<const body::RestPart> layout, const std::uint8_t* flags,
                         const body::PartDamage* damage, const Tuning& tuning,
                         std::array<float, kMaxRagdollLayoutParts>& out);

// Whether a body keeps its ragdoll: it is not up, or has not stood for release_ticks, or is
// down or dead; and it is within max_level (no level counts as 0) and has a plan.
bool KeepRagdoll(const RagdollBody& ragdoll, bool has_plan, const std::uint8_t* level, bool down_or_dead,
                 const Tuning& tuning);

// A rest part as a physics ragdoll part (the parent narrows to a byte).
physics::RagdollPart ToRagdollPart(const body::RestPart& part);

// Singleton (Derived): the rest layout of each plan seen in this world, in first-seen order.
// Entries are never removed or refreshed while the world lives.
struct ShapeCache {
  struct Entry {
    std::uint32_t plan = 0;
    std::vector<body::RestPart> parts;
  };
  std::vector<Entry> entries;
};

// The layout of `plan`: the first cached entry, else a new one filled from the plans (empty
// when no plan has that hash, and cached so).
const std::vector<body::RestPart>& Layout(ShapeCache& cache, std::uint32_t plan);

// The current tuning values (the data file's table, or the defaults).
Tuning CurrentTuning();

// The module: RagdollBody and ShapeCache, the observer "RagdollRemove", the PostSim systems
// "RagdollSpawn", "RagdollRelease", "RagdollDrive", "RagdollStep" and the Physics system
// "RagdollCarry" (after the items module's "ItemsFollowHolder").
class Ragdoll {
 public:
  explicit Ragdoll(kecs::world& world);
};

}  // namespace kemlin::ragdoll
