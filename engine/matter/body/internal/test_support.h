#pragma once

// Test data for the free bodies: a small matter table, surfaces, and bodies built field by
// field.

#include <cstdint>
#include <vector>

#include "engine/matter/api/matter_table.h"
#include "engine/matter/body/api/body_world.h"

namespace kemlin::matter::body::test {

inline constexpr std::uint16_t kWater = 0, kHoney = 1, kOil = 2, kDust = 3;

// water (liquid 1000 kg/m3, 1 mPa s, 0.072 N/m), honey (1400, 10,000 mPa s, 0.05 N/m by
// default), oil (800, 50 mPa s, 0.032 N/m), dust (no liquid density).
inline MatterTable SmallTable() {
  MatterTable table;
  const struct {
    const char* name;
    float density;
    float viscosity;
    float yield;
  } rows[] = {{"water", 1000, 1, 0}, {"honey", 1400, 10000, 0}, {"oil", 800, 50, 2}, {"dust", 0, 0, 0}};
  for (const auto& row : rows) {
    MatterRecord record;
    record.name_hash = NameHash(row.name);
    record.liquid.density = row.density;
    record.liquid.viscosity_mpa_s = row.viscosity;
    record.liquid.yield_pa = row.yield;
    table.matters.push_back(record);
    table.matter_names.emplace_back(row.name);
  }
  PropertyRecord tension;
  tension.name_hash = NameHash("surface_tension_n_m");
  tension.default_value = 0.05f;
  tension.mix = static_cast<std::uint8_t>(MixRule::VolumeMean);
  table.properties.push_back(tension);
  table.property_names.emplace_back("surface_tension_n_m");
  table.overrides.push_back({kWater, 0, 0.072f});
  table.overrides.push_back({kOil, 0, 0.032f});
  table.generation = 1;
  return table;
}

inline MatterMix MixOf(std::uint16_t matter, std::int64_t mass_mg, std::int64_t heat = 0) {
  MatterMix mix;
  mix.matter[0] = matter;
  mix.mass_mg[0] = mass_mg;
  mix.count = 1;
  mix.heat = heat;
  return mix;
}

// Water: density, viscosity and surface tension as MixProps gives them for pure water.
inline MatterProps Water() { return MatterProps{1000.0, 0.001, static_cast<double>(0.072f), 0.0}; }

inline FreeBody Blob(std::uint32_t id, const MatterMix& mix, const MatterProps& props, const Vec3& at,
                     const Vec3& velocity = {}) {
  FreeBody body;
  body.id = id;
  body.kind = BodyKind::Blob;
  body.mix = mix;
  body.props = props;
  body.position = at;
  body.velocity = velocity;
  return body;
}

// A flat surface with one answer everywhere, or a second answer east of x = 0.
class FlatSurface final : public Surface {
 public:
  explicit FlatSurface(SurfaceHit hit) : west_(hit), east_(hit) {}
  FlatSurface(SurfaceHit west, SurfaceHit east) : west_(west), east_(east) {}
  SurfaceHit Below(double x_m, double) const override { return x_m < 0.0 ? west_ : east_; }

 private:
  SurfaceHit west_;
  SurfaceHit east_;
};

}  // namespace kemlin::matter::body::test
