#pragma once

// Bodies that get hurt: the compiled body plans (parts, capabilities, down and death
// rules, rest layout), per-part damage, the hits that cause it, the limits that follow
// from it, and healing. Hits are entities carrying `PartHit`; the module admits the body,
// damages the part, deletes the hit, and keeps `BodyLimits` on the body while it is hurt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"

namespace kecs {
class world;
}

namespace kemlin::body {

namespace config {
struct BodyPlans;
}

inline constexpr std::size_t kMaxParts = 32;
inline constexpr std::size_t kMaxCapabilities = 8;
inline constexpr std::size_t kMaxRules = 8;
inline constexpr std::uint32_t kBroken = 1000000;  // millionths of a part's integrity
inline constexpr std::uint8_t kNoParent = 255;
inline constexpr std::uint8_t kDown = 1;  // BodyLimits::flags bits
inline constexpr std::uint8_t kDead = 2;

// 32-bit FNV-1a: the key of plans, parts, joints and capabilities.
constexpr std::uint32_t NameHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// --- Components ---------------------------------------------------------------------

// The plan the body follows (the name hash of a plan). Persistent, Replicated scope 3.
struct BodyPlan {
  std::uint32_t id = 0;
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint32_t>("id", offsetof(BodyPlan, id))};
  }
};

// Present while the body is hurt: per part index, millionths of its integrity lost
// (1,000,000 broken). Persistent, Replicated scope 3.
struct PartDamage {
  std::uint32_t lost[kMaxParts] = {};
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint32_t>("lost", offsetof(PartDamage, lost), kMaxParts)};
  }
};

// Derived, set every tick while the body is hurt and its plan is known. capacity: per
// mille of each capability kept; limp: right side's loss minus the left's over the sided
// weight, per mille; flags: kDown, kDead.
struct BodyLimits {
  std::uint16_t capacity[kMaxCapabilities] = {};
  std::int16_t limp[kMaxCapabilities] = {};
  std::uint8_t flags = 0;
};

// One hit on its own short-lived entity. Replicated scope 3, never saved; only the
// server makes hits.
struct PartHit {
  ecs::StableId target;
  ecs::Position point;
  float amount = 0;
  std::uint8_t part = 0;
  static constexpr std::array<ecs::MemberDecl, 4> Members() {
    return {ecs::StructMember<ecs::StableId>("target", offsetof(PartHit, target)),
            ecs::StructMember<ecs::Position>("point", offsetof(PartHit, point)),
            ecs::Member<float>("amount", offsetof(PartHit, amount)),
            ecs::Member<std::uint8_t>("part", offsetof(PartHit, part))};
  }
};

// --- The compiled plan table --------------------------------------------------------

struct PartRecord {
  std::uint32_t name_hash = 0;
  std::uint32_t joint_hash = 0;  // 0: no joint
  std::uint8_t parent = kNoParent;
  std::int8_t side = 0;
  std::uint8_t vital = 0;
  float integrity = 1.0f;
  float hit_scale = 1.0f;
  float weights[kMaxCapabilities] = {};
};

struct RuleRecord {
  std::uint8_t capability = 0;
  std::uint16_t below = 0;  // per mille
  std::uint8_t effect = 0;  // kDown or kDead
};

struct PlanRecord {
  std::uint32_t name_hash = 0;
  std::uint32_t part_count = 0;
  std::uint32_t rule_count = 0;
  PartRecord parts[kMaxParts];
  RuleRecord rules[kMaxRules];
  float total_weight[kMaxCapabilities] = {};
  float sided_weight[kMaxCapabilities] = {};
};

// What CompilePlans makes of a buffer.
struct PlanTable {
  std::vector<std::uint32_t> capabilities;
  std::vector<PlanRecord> plans;
  std::uint32_t heal_per_tick = 0;
  std::uint32_t broken_heal_per_tick = 0;
  float broken_keeps = 0;
  std::vector<std::string> problems;
};

// World singleton (Derived): the table in use and the buffer it came from.
struct PlanCache {
  const config::BodyPlans* source_root = nullptr;
  std::vector<std::uint32_t> capabilities;
  std::vector<PlanRecord> plans;
  std::uint32_t heal_per_tick = 0;
  std::uint32_t broken_heal_per_tick = 0;
  float broken_keeps = 0;
  std::vector<std::string> problems;
};

// A part of a plan's rest layout, metres at reference height.
struct RestPart {
  std::uint32_t parent = kNoParent;  // an earlier part's index, 255 none
  float joint[3] = {};
  float tip[3] = {};
  float radius_m = 0;
  float mass_kg = 0;
  float swing_deg = 0;
  float twist_deg = 0;
  float motor_share = 0;
};

// The current plans buffer: the built-in default (verified on first use) until a reload
// of "engine/body/internal/plans.json" is applied. Any thread; a root stays valid for the
// life of the process.
const config::BodyPlans* CurrentPlans();

// The table of a verified buffer; never fails, reports what it skips in `problems`.
PlanTable CompilePlans(const config::BodyPlans& root);

// The first plan record with this name hash, or null.
const PlanRecord* FindPlan(std::span<const PlanRecord> plans, std::uint32_t name_hash);

// Capacity, limp and flags of a body from its damage (part_count entries are read).
void LimitsFromDamage(float broken_keeps, const PlanRecord& plan, const std::uint32_t* lost, BodyLimits& out);

// Fills `out` with the rest layout of the first plan of the current buffer whose name
// hashes to `plan_hash`; false (and `out` empty) when there is none.
bool PlanParts(std::uint32_t plan_hash, std::vector<RestPart>& out);

// Index of the first of the plan's first 32 parts whose joint is `joint`; -1 for an empty
// name, an unknown plan or no such part.
std::int32_t PartForJoint(std::uint32_t plan_hash, std::string_view joint);

// The module: components, the plan cache, and the Sim systems "BodyPlansRefresh",
// "BodyAdmitHits", "BodyInjure", "BodyLimitsUpdate".
class Body {
 public:
  explicit Body(kecs::world& world);
};

}  // namespace kemlin::body
