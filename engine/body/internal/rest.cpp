#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/body/api/body.h"
#include "engine/body/internal/plans_data_file.h"

namespace kemlin::body {
namespace {

std::uint32_t HashOf(const ::flatbuffers::String* text) {
  return text == nullptr ? NameHash({}) : NameHash(text->string_view());
}

const config::Plan* FirstPlan(std::uint32_t plan_hash) {
  const auto* plans = CurrentPlans()->plans();
  if (plans == nullptr) return nullptr;
  for (const config::Plan* plan : *plans) {
    if (HashOf(plan->name()) == plan_hash) return plan;
  }
  return nullptr;
}

}  // namespace

bool PlanParts(std::uint32_t plan_hash, std::vector<RestPart>& out) {
  out.clear();
  const config::Plan* plan = FirstPlan(plan_hash);
  if (plan == nullptr) return false;
  const auto* parts = plan->parts();
  const std::uint32_t n = parts == nullptr ? 0 : std::min<std::uint32_t>(parts->size(), kMaxParts);
  float shares = 0;
  std::uint32_t hashes[kMaxParts] = {};
  for (std::uint32_t k = 0; k < n; ++k) {
    shares += parts->Get(k)->mass_share() > 0 ? parts->Get(k)->mass_share() : 0.0f;
    hashes[k] = HashOf(parts->Get(k)->name());
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    const config::Part& part = *parts->Get(k);
    RestPart rest;
    float base[3] = {0, plan->root_height_m(), 0};
    const bool has_parent = part.parent() != nullptr && part.parent()->size() != 0;
    const std::uint32_t parent_hash = HashOf(part.parent());
    for (std::uint32_t p = 0; has_parent && p < k; ++p) {
      if (hashes[p] != parent_hash) continue;
      // Only an earlier part counts; the first with the name wins.
      const float* from = part.from_parent_joint() ? out[p].joint : out[p].tip;
      std::copy(from, from + 3, base);
      rest.parent = p;
      break;
    }
    rest.joint[0] = base[0] + part.offset_x();
    rest.joint[1] = base[1] + part.offset_y();
    rest.joint[2] = base[2] + part.offset_z();
    float dir[3] = {part.dir_x(), part.dir_y(), part.dir_z()};
    const float length2 = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
    if (length2 > 0) {
      const float length = std::sqrt(length2);
      for (float& d : dir) d /= length;
    } else {
      dir[0] = 0;
      dir[1] = 1;
      dir[2] = 0;
    }
    const float bone = part.length_m() > 0 ? part.length_m() : 0.0f;
    for (int a = 0; a < 3; ++a) rest.tip[a] = rest.joint[a] + bone * dir[a];
    rest.radius_m = part.radius_m();
    rest.mass_kg = shares > 0 ? plan->mass_kg() * (part.mass_share() > 0 ? part.mass_share() : 0.0f) / shares : 0.0f;
    rest.swing_deg = part.swing_deg();
    rest.twist_deg = part.twist_deg();
    rest.motor_share = part.motor_share();
    out.push_back(rest);
  }
  return true;
}

std::int32_t PartForJoint(std::uint32_t plan_hash, std::string_view joint) {
  if (joint.empty()) return -1;
  const config::Plan* plan = FirstPlan(plan_hash);
  if (plan == nullptr || plan->parts() == nullptr) return -1;
  const std::uint32_t n = std::min<std::uint32_t>(plan->parts()->size(), kMaxParts);
  for (std::uint32_t k = 0; k < n; ++k) {
    const ::flatbuffers::String* name = plan->parts()->Get(k)->joint();
    if (name != nullptr && name->string_view() == joint) return static_cast<std::int32_t>(k);
  }
  return -1;
}

}  // namespace kemlin::body
