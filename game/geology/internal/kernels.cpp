#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/geology/api/geology_body.h"
#include "game/geology/api/geology_kernels.h"
#include "game/geology/internal/pack.h"

namespace kemlin::geology {
namespace {

// The constants as the body may trust them: counts no larger than the buffers handed over.
GeoRules TrustedRules(const GeoKernelParams& params) {
  GeoRules r = params.rules->rules;
  if (r.strataCount > params.strataCount) r.strataCount = static_cast<std::uint32_t>(params.strataCount);
  if (r.veinCount > params.veinCount) r.veinCount = static_cast<std::uint32_t>(params.veinCount);
  return r;
}

shader::GeoTables TablesOf(const GeoKernelParams& params) {
  const std::size_t rows = std::min<std::size_t>(params.rowCount, 0xFFFFFFFFu);
  return shader::GeoTables{params.strata, params.veins, params.rows, static_cast<std::uint32_t>(rows)};
}

// The point index of a thread, or false when the thread has no point.
bool PointIndex(std::uint32_t group, std::uint32_t thread, const GeoKernelParams& params, std::size_t& index) {
  const std::uint64_t i = std::uint64_t{group} * kGeoGroupSize + thread;
  if (i >= params.rules->pointCount || i >= params.pointCount || i >= params.resultCount) return false;
  index = static_cast<std::size_t>(i);
  return true;
}

}  // namespace

void PackRules(const GeologyTable& rules, const GeologySeeds& seeds, PackedRules& packed) {
  // The compiler never accepts more; anything else is a broken invariant.
  if (rules.strata.size() > kMaxStrata || rules.veins.size() > kMaxVeins) std::abort();
  for (std::size_t i = 0; i < rules.strata.size(); ++i) {
    const StratumRecord& s = rules.strata[i];
    packed.strata[i] = GeoStratum{s.rock_row, s.weathered_row, s.thickness_m, s.thickness_var, s.porosity};
  }
  for (std::size_t i = 0; i < rules.veins.size(); ++i) packed.veins[i] = PackVein(rules.veins[i]);
  packed.constants.rules = PackHeader(rules, seeds);
  packed.constants.pointCount = 0;
}

GeoVein PackVein(const VeinRecord& v) {
  return GeoVein{v.ore_row,     v.host_mask,   v.inv_scale, v.band_lo,    v.band_hi,
                 v.depth_min_m, v.depth_max_m, v.grade,     v.halo_widen, v.halo_share};
}

GeoRules PackHeader(const GeologyTable& rules, const GeologySeeds& seeds) {
  GeoRules r{};
  r.foldSeed = seeds.foldSeed;
  r.lensSeed = seeds.lensSeed;
  r.veinSeed = seeds.veinSeed;
  r.strataCount = static_cast<std::uint32_t>(rules.strata.size());
  r.veinCount = static_cast<std::uint32_t>(rules.veins.size());
  r.datumM = rules.datum_m;
  r.dipX = rules.dip_x;
  r.dipZ = rules.dip_z;
  r.foldScaleM = rules.fold_scale_m;
  r.foldAmpM = rules.fold_amp_m;
  r.lensScaleM = rules.lens_scale_m;
  r.tableDepthM = rules.table_depth_m;
  r.tableDepthPerM = rules.table_depth_per_m;
  r.poreWetRow = rules.pore_wet_row;
  r.poreDryRow = rules.pore_dry_row;
  r.humusRow = rules.humus_row;
  r.soilDepthM = rules.soil_depth_m;
  r.soilSlopeLoss = rules.soil_slope_loss;
  r.humusTop = rules.humus_top;
  r.pad = 0;
  return r;
}

void GeologySampleThread(std::uint32_t group, std::uint32_t thread, const GeoKernelParams& params) {
  std::size_t i = 0;
  if (!PointIndex(group, thread, params, i)) return;
  const GeoRules r = TrustedRules(params);
  static_cast<GeoMix*>(params.results)[i] = shader::GeologySample(TablesOf(params), r, params.points[i]);
}

void GeologySoilThread(std::uint32_t group, std::uint32_t thread, const GeoKernelParams& params) {
  std::size_t i = 0;
  if (!PointIndex(group, thread, params, i)) return;
  const GeoRules r = TrustedRules(params);
  static_cast<GeoSoil*>(params.results)[i] = shader::GeologySoil(TablesOf(params), r, params.points[i]);
}

void SampleMatter(const GeologyTable& rules, const GeologySeeds& seeds, std::span<const GeoPoint> points,
                  std::span<PackedSample> results) {
  const std::size_t n = std::min(points.size(), results.size());
  if (n == 0) return;
  if (rules.strata.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      results[i].count = 0;
      for (PackedSample::Pair& pair : results[i].pairs) pair = {kNoRow, 0};
    }
    return;
  }
  PackedRules packed;
  PackRules(rules, seeds, packed);
  GeoPoint batch[kGeoGroupSize];
  GeoMix mixes[kGeoGroupSize];
  GeoKernelParams params{&packed.constants, packed.strata, rules.strata.size(), packed.veins, rules.veins.size(),
                         nullptr,           0,             batch,              kGeoGroupSize, mixes,
                         kGeoGroupSize};
  for (std::size_t first = 0; first < n; first += kGeoGroupSize) {
    const std::size_t count = std::min<std::size_t>(kGeoGroupSize, n - first);
    std::memcpy(batch, points.data() + first, count * sizeof(GeoPoint));
    packed.constants.pointCount = static_cast<std::uint32_t>(count);
    for (std::uint32_t t = 0; t < kGeoGroupSize; ++t) GeologySampleThread(0, t, params);
    for (std::size_t k = 0; k < count; ++k) {
      PackedSample& out = results[first + k];
      const GeoMix& mix = mixes[k];
      out.count = static_cast<std::uint8_t>(mix.count);
      for (int p = 0; p < 4; ++p) {
        out.pairs[p] = {static_cast<std::uint16_t>(mix.rows[p]), static_cast<std::uint16_t>(mix.shares[p])};
      }
    }
  }
}

void SampleSoil(const GeologyTable& rules, const GeologySeeds& seeds, std::span<const GeoPoint> points,
                std::span<SoilSample> results) {
  const std::size_t n = std::min(points.size(), results.size());
  if (n == 0) return;
  if (rules.strata.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      SoilSample& out = results[i];
      out.ph = out.nutrients = out.salt = out.drainage = out.metal = 0;
      out.metalRow = kNoRow;
      out.metalShare = out.soilDepthM = 0;
    }
    return;
  }
  PackedRules packed;
  PackRules(rules, seeds, packed);
  shader::GeoRow rows[kMaxRows];
  const std::size_t row_count = std::min(rules.rows.size(), kMaxRows);
  std::copy_n(rules.rows.begin(), row_count, rows);
  GeoPoint batch[kGeoGroupSize];
  GeoSoil soils[kGeoGroupSize];
  GeoKernelParams params{&packed.constants, packed.strata, rules.strata.size(), packed.veins, rules.veins.size(),
                         rows,              row_count,     batch,              kGeoGroupSize, soils,
                         kGeoGroupSize};
  for (std::size_t first = 0; first < n; first += kGeoGroupSize) {
    const std::size_t count = std::min<std::size_t>(kGeoGroupSize, n - first);
    std::memcpy(batch, points.data() + first, count * sizeof(GeoPoint));
    packed.constants.pointCount = static_cast<std::uint32_t>(count);
    for (std::uint32_t t = 0; t < kGeoGroupSize; ++t) GeologySoilThread(0, t, params);
    for (std::size_t k = 0; k < count; ++k) {
      // Bytes 22 and 23 stay the caller's: the first 22 bytes carry the metal row's low half.
      auto* out = reinterpret_cast<unsigned char*>(&results[first + k]);
      const auto* in = reinterpret_cast<const unsigned char*>(&soils[k]);
      std::memcpy(out, in, 22);
      std::memcpy(out + 24, in + 24, 8);
    }
  }
}

}  // namespace kemlin::geology

namespace {

using kemlin::geology::GeoGroupIds;
using kemlin::geology::GeoGroupRange;
using kemlin::geology::GeoKernelParams;
using kemlin::geology::GeoThreadIds;
using kemlin::geology::kGeoGroupSize;

template <void (*Thread)(std::uint32_t, std::uint32_t, const GeoKernelParams&)>
void RunRange(const GeoGroupRange& r, const GeoKernelParams& params) {
  if (r.start.x >= r.end.x || r.start.y >= r.end.y || r.start.z >= r.end.z) return;
  for (std::uint32_t z = r.start.z; z < r.end.z; ++z) {
    for (std::uint32_t y = r.start.y; y < r.end.y; ++y) {
      for (std::uint32_t x = r.start.x; x < r.end.x; ++x) {
        for (std::uint32_t t = 0; t < kGeoGroupSize; ++t) Thread(x, t, params);
      }
    }
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void geology_sample(const GeoGroupRange* range,
                                                                      const GeoKernelParams* params) {
  RunRange<kemlin::geology::GeologySampleThread>(*range, *params);
}

extern "C" __attribute__((visibility("default"))) void geology_sample_Group(const GeoGroupIds* group,
                                                                            const GeoKernelParams* params) {
  for (std::uint32_t t = 0; t < kGeoGroupSize; ++t) kemlin::geology::GeologySampleThread(group->x, t, *params);
}

extern "C" __attribute__((visibility("default"))) void geology_sample_Thread(const GeoThreadIds* ids,
                                                                             const GeoKernelParams* params) {
  kemlin::geology::GeologySampleThread(ids->group.x, ids->thread.x, *params);
}

extern "C" __attribute__((visibility("default"))) void geology_soil(const GeoGroupRange* range,
                                                                    const GeoKernelParams* params) {
  RunRange<kemlin::geology::GeologySoilThread>(*range, *params);
}

extern "C" __attribute__((visibility("default"))) void geology_soil_Group(const GeoGroupIds* group,
                                                                          const GeoKernelParams* params) {
  for (std::uint32_t t = 0; t < kGeoGroupSize; ++t) kemlin::geology::GeologySoilThread(group->x, t, *params);
}

extern "C" __attribute__((visibility("default"))) void geology_soil_Thread(const GeoThreadIds* ids,
                                                                           const GeoKernelParams* params) {
  kemlin::geology::GeologySoilThread(ids->group.x, ids->thread.x, *params);
}
