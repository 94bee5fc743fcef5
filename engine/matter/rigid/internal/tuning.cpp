#include "engine/datareload/api/data_file.h"
#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/internal/rigid_data_file.h"

namespace kemlin::matter::rigid {

RigidTuning ReadRigidTuning() {
  const config::Rigid* root = RigidData();
  RigidTuning t;
  t.ambient_c = root->ambient_c();
  t.gravity_m_s2 = root->gravity_m_s2();
  t.mass_tensile_ratio = root->mass_tensile_ratio();
  t.max_roof_cells = root->max_roof_cells();
  t.max_span_cells = root->max_span_cells();
  t.max_fall_cells = root->max_fall_cells();
  t.max_collapse_passes = root->max_collapse_passes();
  t.max_dig_cells = root->max_dig_cells();
  t.max_fallen_cells = root->max_fallen_cells();
  t.collapse_reach_cells = root->collapse_reach_cells();
  return t;
}

std::string ApplyRigidTuning(datareload::World& world, std::span<const std::byte> bytes) {
  const datareload::DataFileRegistration* file = datareload::FindDataFile(kRigidJson);
  return file != nullptr ? file->apply(world, bytes) : std::string("rigid.json is not registered");
}

}  // namespace kemlin::matter::rigid
