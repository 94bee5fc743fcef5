#pragma once

// The free bodies' tuning, body.json (schema internal/body.fbs, root
// kemlin.matter.body.config.Body): every field optional, its schema default when absent.

#include <cstdint>
#include <span>
#include <string>

#include "engine/datareload/api/data_file.h"

namespace kemlin::matter::body {

inline constexpr const char* kBodyJson = "engine/matter/body/internal/body.json";

struct BodyTuning {
  double tick_s = 0.015625;
  double gravity_m_s2 = 9.81;
  double air_drag_per_s = 0.05;
  std::uint32_t beads = 24;
  std::uint32_t iterations = 8;
  double stretch_compliance = 1e-06;
  double pinch_aspect = 9.0;
  double pinch_capillary_times = 3.0;
  double max_wobble = 0.35;
  double hold_stiffness_per_s2 = 400.0;
  std::uint32_t landing_ticks = 8;
  std::uint32_t max_bodies = 64;
  std::uint32_t max_tethers = 8;
  double splash_threshold = 57.7;
  double splash_min_reynolds = 500.0;
  double particle_spacing_m = 0.025;
  double spray = 0.4;
  std::uint32_t particle_iterations = 3;
  double particle_viscosity = 0.01;
  double calm_speed_m_s = 0.3;
  std::uint32_t calm_ticks = 16;
  std::uint32_t max_particles = 1024;
  double floor_m = -1000.0;
  std::int64_t draw_radius_mm = 500;
  std::int64_t handback_unit_mg = 1000;
  std::uint32_t max_stream_ticks = 128;
};

// The current body.json (the built-in one until an edit is applied), fields unclamped.
BodyTuning ReadBodyTuning();

// The apply function registered for body.json: "" when taken, else why not ("empty file",
// "not a valid buffer of the schema"); a refused buffer keeps the current tuning.
std::string ApplyBodyTuning(datareload::World& world, std::span<const std::byte> bytes);

}  // namespace kemlin::matter::body
