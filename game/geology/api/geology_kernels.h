#pragma once

// The geology kernels on the CPU: the records they share with the shaders (sizes and offsets
// checked here), the parameter blocks of the exported entry points, and the dispatchers
// `SampleMatter` (what points are made of) and `SampleSoil` (the soil of columns), which pack
// the compiled rules into fixed local arrays and never touch the heap.
//
// The program exports `geology_sample` and `geology_soil` with C linkage, each with its
// `_Group` and `_Thread` entry points; each takes a pointer to its group range, group ids or
// thread ids and a pointer to the parameter block. Groups are 64 threads; a point's index is
// group x × 64 + thread x, and a thread whose index is not below the constants' point count
// does nothing.

#include <cstddef>
#include <cstdint>
#include <span>

#include "game/geology/api/geology_layout.h"
#include "game/geology/api/geology_table.h"

namespace kemlin::geology {

using shader::GeoMix;
using shader::GeoPoint;
using shader::GeoRules;
using shader::GeoSoil;
using shader::GeoStratum;
using shader::GeoVein;

// The three seeds every sampler of geology derives from the world seed (DeriveGeologySeeds).
struct GeologySeeds {
  std::uint32_t foldSeed = 0;
  std::uint32_t lensSeed = 0;
  std::uint32_t veinSeed = 0;

  friend bool operator==(const GeologySeeds&, const GeologySeeds&) = default;
};

// The seeds of a world seed, the same for every CPU and GPU user of geology.
GeologySeeds DeriveGeologySeeds(std::uint64_t world_seed);

// The constants of the CPU kernels: the constant block and the dispatch's point count.
struct GeoConstants {
  GeoRules rules;
  std::uint32_t pointCount;
};

// One point's composition as SampleMatter writes it: count, a reserved byte that is never
// written, then four (row, share) pairs; pairs beyond the count are (0xFFFF, 0).
struct PackedSample {
  struct Pair {
    std::uint16_t row;
    std::uint16_t share;
  };
  std::uint8_t count;
  std::uint8_t reserved;
  Pair pairs[4];
};

// The soil of one column; bytes 22 and 23 are never written.
struct SoilSample {
  float ph;
  float nutrients;
  float salt;
  float drainage;
  float metal;
  std::uint16_t metalRow;  // 0xFFFF: no row reads as metal
  std::uint8_t reserved[2];
  float metalShare;
  float soilDepthM;
};

// The parameter block of the exported kernels: each buffer a pointer and an element count.
// `results` holds GeoMix records for geology_sample and GeoSoil records for geology_soil.
struct GeoKernelParams {
  const GeoConstants* rules;
  const GeoStratum* strata;
  std::size_t strataCount;
  const GeoVein* veins;
  std::size_t veinCount;
  const shader::GeoRow* rows;
  std::size_t rowCount;
  const GeoPoint* points;
  std::size_t pointCount;
  void* results;
  std::size_t resultCount;
};

struct GeoGroupIds {
  std::uint32_t x, y, z;
};
struct GeoThreadIds {
  GeoGroupIds group;
  GeoGroupIds thread;
};
struct GeoGroupRange {
  GeoGroupIds start;
  GeoGroupIds end;  // exclusive
};

inline constexpr std::uint32_t kGeoGroupSize = 64;

// Fills the first min(points, results) records with geology rows and shares (rows are not
// mapped to matters). Rules without strata give empty records; more than 32 strata or veins
// trap (the compiler refuses them).
void SampleMatter(const GeologyTable& rules, const GeologySeeds& seeds, std::span<const GeoPoint> points,
                  std::span<PackedSample> results);

// The soil of the first min(points, results) columns (x, z, groundM and slope of each point;
// y unused). Callers pass BuiltInRules().
void SampleSoil(const GeologyTable& rules, const GeologySeeds& seeds, std::span<const GeoPoint> points,
                std::span<SoilSample> results);

// One kernel thread (the bodies of the exported entry points).
void GeologySampleThread(std::uint32_t group, std::uint32_t thread, const GeoKernelParams& params);
void GeologySoilThread(std::uint32_t group, std::uint32_t thread, const GeoKernelParams& params);

// The records' binary layout, shared with the shaders and the GPU tables.
static_assert(sizeof(GeoRules) == 80 && offsetof(GeoRules, veinCount) == 16 && offsetof(GeoRules, datumM) == 20 &&
              offsetof(GeoRules, tableDepthPerM) == 48 && offsetof(GeoRules, poreWetRow) == 52 &&
              offsetof(GeoRules, humusRow) == 60 && offsetof(GeoRules, soilDepthM) == 64 &&
              offsetof(GeoRules, humusTop) == 72 && offsetof(GeoRules, pad) == 76);
static_assert(sizeof(GeoConstants) == 84 && offsetof(GeoConstants, pointCount) == 80);
static_assert(sizeof(GeoStratum) == 20 && offsetof(GeoStratum, weathersTo) == 4 && offsetof(GeoStratum, porosity) == 16);
static_assert(sizeof(GeoVein) == 40 && offsetof(GeoVein, hostMask) == 4 && offsetof(GeoVein, invScaleM) == 8 &&
              offsetof(GeoVein, depthMinM) == 20 && offsetof(GeoVein, grade) == 28 &&
              offsetof(GeoVein, haloWiden) == 32 && offsetof(GeoVein, haloShare) == 36);
static_assert(sizeof(shader::GeoRow) == 20 && offsetof(shader::GeoRow, drainage) == 12 &&
              offsetof(shader::GeoRow, metal) == 16);
static_assert(sizeof(GeoPoint) == 20 && offsetof(GeoPoint, groundM) == 12 && offsetof(GeoPoint, slope) == 16);
static_assert(sizeof(GeoMix) == 36 && offsetof(GeoMix, rows) == 4 && offsetof(GeoMix, shares) == 20);
static_assert(sizeof(GeoSoil) == 32 && offsetof(GeoSoil, metalRow) == 20 && offsetof(GeoSoil, metalShare) == 24 &&
              offsetof(GeoSoil, soilDepthM) == 28);
static_assert(sizeof(PackedSample) == 18 && offsetof(PackedSample, pairs) == 2 && sizeof(PackedSample::Pair) == 4);
static_assert(sizeof(SoilSample) == 32 && offsetof(SoilSample, metalRow) == 20 && offsetof(SoilSample, metalShare) == 24 &&
              offsetof(SoilSample, soilDepthM) == 28);

}  // namespace kemlin::geology

extern "C" {
void geology_sample(const kemlin::geology::GeoGroupRange* range, const kemlin::geology::GeoKernelParams* params);
void geology_sample_Group(const kemlin::geology::GeoGroupIds* group, const kemlin::geology::GeoKernelParams* params);
void geology_sample_Thread(const kemlin::geology::GeoThreadIds* ids, const kemlin::geology::GeoKernelParams* params);
void geology_soil(const kemlin::geology::GeoGroupRange* range, const kemlin::geology::GeoKernelParams* params);
void geology_soil_Group(const kemlin::geology::GeoGroupIds* group, const kemlin::geology::GeoKernelParams* params);
void geology_soil_Thread(const kemlin::geology::GeoThreadIds* ids, const kemlin::geology::GeoKernelParams* params);
}
