#include "engine/datareload/api/data_file.h"
#include "engine/matter/body/api/body_tuning.h"
#include "engine/matter/body/internal/body_data_file.h"

namespace kemlin::matter::body {

BodyTuning ReadBodyTuning() {
  const config::Body* root = BodyData();
  BodyTuning t;
  t.tick_s = root->tick_s();
  t.gravity_m_s2 = root->gravity_m_s2();
  t.air_drag_per_s = root->air_drag_per_s();
  t.beads = root->beads();
  t.iterations = root->iterations();
  t.stretch_compliance = root->stretch_compliance();
  t.pinch_aspect = root->pinch_aspect();
  t.pinch_capillary_times = root->pinch_capillary_times();
  t.max_wobble = root->max_wobble();
  t.hold_stiffness_per_s2 = root->hold_stiffness_per_s2();
  t.landing_ticks = root->landing_ticks();
  t.max_bodies = root->max_bodies();
  t.max_tethers = root->max_tethers();
  t.splash_threshold = root->splash_threshold();
  t.splash_min_reynolds = root->splash_min_reynolds();
  t.particle_spacing_m = root->particle_spacing_m();
  t.spray = root->spray();
  t.particle_iterations = root->particle_iterations();
  t.particle_viscosity = root->particle_viscosity();
  t.calm_speed_m_s = root->calm_speed_m_s();
  t.calm_ticks = root->calm_ticks();
  t.max_particles = root->max_particles();
  t.floor_m = root->floor_m();
  t.draw_radius_mm = root->draw_radius_mm();
  t.handback_unit_mg = root->handback_unit_mg();
  t.max_stream_ticks = root->max_stream_ticks();
  return t;
}

std::string ApplyBodyTuning(datareload::World& world, std::span<const std::byte> bytes) {
  const datareload::DataFileRegistration* file = datareload::FindDataFile(kBodyJson);
  return file != nullptr ? file->apply(world, bytes) : std::string("body.json is not registered");
}

}  // namespace kemlin::matter::body
