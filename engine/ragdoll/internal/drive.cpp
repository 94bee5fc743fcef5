#include <algorithm>

#include "engine/ragdoll/api/ragdoll.h"

namespace kemlin::ragdoll {

void StepState(RagdollBody& ragdoll, bool down_or_dead, const Tuning& tuning) {
  const auto before = static_cast<RagdollState>(ragdoll.state);
  if (down_or_dead) {
    ragdoll.ticks = before == RagdollState::Down ? ragdoll.ticks + 1 : 0;
    ragdoll.state = static_cast<std::uint8_t>(RagdollState::Down);
    return;
  }
  switch (before) {
    case RagdollState::Down:
      ragdoll.state = static_cast<std::uint8_t>(RagdollState::GettingUp);
      ragdoll.ticks = 0;
      break;
    case RagdollState::GettingUp:
      if (ragdoll.ticks >= tuning.get_up_ticks) {
        ragdoll.state = static_cast<std::uint8_t>(RagdollState::Up);
        ragdoll.ticks = 0;
      } else {
        ++ragdoll.ticks;
      }
      break;
    default:
      ++ragdoll.ticks;
      break;
  }
}

float FollowFactor(const RagdollBody& ragdoll, const Tuning& tuning) {
  switch (static_cast<RagdollState>(ragdoll.state)) {
    case RagdollState::Down:
      return 0.0f;
    case RagdollState::GettingUp:
      // In floating point: get_up_ticks 0 gives 1.
      return std::min((static_cast<float>(ragdoll.ticks) + 1.0f) / static_cast<float>(tuning.get_up_ticks), 1.0f);
    default:
      return 1.0f;
  }
}

std::size_t JointTorques(std::span<const body::RestPart> layout, const std::uint8_t* flags,
                         const body::PartDamage* damage, const Tuning& tuning,
                         std::array<float, kMaxRagdollLayoutParts>& out) {
  float mass = 0;
  for (const body::RestPart& part : layout) mass += part.mass_kg;
  float share = 1.0f;
  if (flags != nullptr && (*flags & body::kDead) != 0) {
    share = 0.0f;
  } else if (flags != nullptr && (*flags & body::kDown) != 0) {
    share = tuning.down_torque_share;
  }
  const std::size_t count = std::min(layout.size(), kMaxRagdollLayoutParts);
  for (std::size_t i = 0; i < count; ++i) {
    const float health =
        damage != nullptr && i < body::kMaxParts ? 1.0f - static_cast<float>(damage->lost[i]) / 1000000.0f : 1.0f;
    out[i] = tuning.torque_nm_per_kg * mass * layout[i].motor_share * health * share;
  }
  return count;
}

bool KeepRagdoll(const RagdollBody& ragdoll, bool has_plan, const std::uint8_t* level, bool down_or_dead,
                 const Tuning& tuning) {
  if (!has_plan) return false;
  const bool keep = static_cast<RagdollState>(ragdoll.state) != RagdollState::Up ||
                    ragdoll.ticks < tuning.release_ticks || down_or_dead;
  if (level != nullptr) return keep && *level <= tuning.max_level;
  return keep;
}

physics::RagdollPart ToRagdollPart(const body::RestPart& part) {
  physics::RagdollPart out;
  out.parent = part.parent >= 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(part.parent);
  out.joint = {part.joint[0], part.joint[1], part.joint[2]};
  out.tip = {part.tip[0], part.tip[1], part.tip[2]};
  out.radius_m = part.radius_m;
  out.mass_kg = part.mass_kg;
  out.swing_deg = part.swing_deg;
  out.twist_deg = part.twist_deg;
  return out;
}

}  // namespace kemlin::ragdoll
