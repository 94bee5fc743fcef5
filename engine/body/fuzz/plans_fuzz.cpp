// A plans buffer as the reload service may hand it over after any edit: verified, then
// compiled; the table keeps its bounds and the limits of any damage stay in range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/body/api/body.h"
#include "engine/body/internal/plans_generated.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::flatbuffers::Verifier verifier(data, size);
  if (!verifier.VerifyBuffer<kemlin::body::config::BodyPlans>(nullptr)) return 0;
  using namespace kemlin::body;
  const PlanTable table = CompilePlans(*::flatbuffers::GetRoot<config::BodyPlans>(data));
  if (table.capabilities.size() > kMaxCapabilities || !(table.broken_keeps >= 0 && table.broken_keeps <= 1)) std::abort();
  std::uint32_t lost[kMaxParts];
  for (std::size_t i = 0; i < kMaxParts; ++i) lost[i] = static_cast<std::uint32_t>(i * 37001 % 1000001);
  for (const PlanRecord& plan : table.plans) {
    if (plan.part_count > kMaxParts || plan.rule_count > kMaxRules) std::abort();
    for (std::uint32_t i = 0; i < plan.part_count; ++i) {
      const PartRecord& part = plan.parts[i];
      if (part.parent != kNoParent && (part.parent >= plan.part_count || part.parent == i)) std::abort();
      if (!(part.integrity >= 1) || !(part.hit_scale >= 0)) std::abort();
    }
    for (std::uint32_t r = 0; r < plan.rule_count; ++r) {
      if (plan.rules[r].capability >= table.capabilities.size() || plan.rules[r].below > 1000) std::abort();
    }
    BodyLimits limits;
    LimitsFromDamage(table.broken_keeps, plan, lost, limits);
    for (std::size_t c = 0; c < kMaxCapabilities; ++c) {
      if (limits.capacity[c] > 1000 || limits.limp[c] < -1000 || limits.limp[c] > 1000) std::abort();
    }
    if ((limits.flags & ~(kDown | kDead)) != 0) std::abort();
  }
  return 0;
}
