#include "engine/ragdoll/api/ragdoll.h"
#include "engine/ragdoll/internal/tuning_data_file.h"

namespace kemlin::ragdoll {

const std::vector<body::RestPart>& Layout(ShapeCache& cache, std::uint32_t plan) {
  for (const ShapeCache::Entry& entry : cache.entries) {
    if (entry.plan == plan) return entry.parts;
  }
  ShapeCache::Entry entry;
  entry.plan = plan;
  body::PlanParts(plan, entry.parts);  // an unknown plan caches as empty
  cache.entries.push_back(std::move(entry));
  return cache.entries.back().parts;
}

Tuning CurrentTuning() {
  const config::RagdollTuning* table = TuningData();
  Tuning tuning;
  tuning.max_level = table->max_level();
  tuning.torque_nm_per_kg = table->torque_nm_per_kg();
  tuning.motor_frequency_hz = table->motor_frequency_hz();
  tuning.joint_friction_nm = table->joint_friction_nm();
  tuning.down_torque_share = table->down_torque_share();
  tuning.get_up_ticks = table->get_up_ticks();
  tuning.release_ticks = table->release_ticks();
  return tuning;
}

}  // namespace kemlin::ragdoll
