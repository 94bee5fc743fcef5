// The bodies of the geology kernels: which bed a point lies in (StratumAt), what a point is
// made of (GeologySample, the body of `geology_sample`) and the soil of a column
// (GeologySoil, the body of `geology_soil`). Written once in the common subset of C++ and
// GLSL (libs/shader_common; libs/knoise/api/relief_noise.h) so that the CPU kernels and the
// shaders give the same bits.
//
// The tables are read through KG_STRATUM(i), KG_VEIN(i), KG_ROW(i) and KG_ROW_COUNT. In C++
// the functions take a `GeoTables` as their first argument; a GLSL includer declares its
// buffers with the records of geology_layout.h and defines `GeoStratum KemlinGeoStratum(int)`,
// `GeoVein KemlinGeoVein(uint)`, `GeoRow KemlinGeoRow(uint)` and `uint KemlinGeoRowCount()`
// before it includes this header, and the functions take no tables.
#ifndef KEMLIN_GEOLOGY_BODY_H
#define KEMLIN_GEOLOGY_BODY_H

#include "game/geology/api/geology_layout.h"
#include "game/geology/api/simplex_noise3.h"
#include "libs/knoise/api/relief_noise.h"
#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
namespace kemlin::geology::shader {
using namespace kemlin::shader_common;
using knoise::shader::MakeSimplexParams;
using knoise::shader::SimplexNoise2;
// The tables one dispatch reads.
struct GeoTables {
  const GeoStratum* strata;
  const GeoVein* veins;
  const GeoRow* rows;
  uint rowCount;
};
#define KG_TABLES_ARG const GeoTables &tables,
#define KG_TABLES_PASS tables,
#define KG_STRATUM(i) tables.strata[i]
#define KG_VEIN(i) tables.veins[i]
#define KG_ROW(i) tables.rows[i]
#define KG_ROW_COUNT tables.rowCount
#else
#define KG_TABLES_ARG
#define KG_TABLES_PASS
#define KG_STRATUM(i) KemlinGeoStratum(i)
#define KG_VEIN(i) KemlinGeoVein(i)
#define KG_ROW(i) KemlinGeoRow(i)
#define KG_ROW_COUNT KemlinGeoRowCount()
#endif

// The plain 2-D simplex value (bias -1, scale 2) at (x, z) with frequency `frequency`. A
// point whose lattice would leave the 32-bit range gives 0: its conversion is undefined
// and it lies far outside any world.
SC_FUNC float SignedNoise2(float frequency, int seed, float x, float z) {
  SC_PRECISE float xf = x * frequency;
  SC_PRECISE float zf = z * frequency;
  if (!(xf <= 5.0e8f && xf >= -5.0e8f && zf <= 5.0e8f && zf >= -5.0e8f)) return 0.0f;
  return SimplexNoise2(MakeSimplexParams(frequency, 0, -1.0f, 2.0f), seed, x, z);
}

// The bed a point at height y lies in: the first whose top the folded, tilted height
// reaches, else the basement (the last).
SC_FUNC int StratumAt(KG_TABLES_ARG SC_IN(GeoRules) r, float x, float y, float z) {
  if (r.strataCount <= 1u) return 0;
  SC_PRECISE float foldFrequency = 1.0f / r.foldScaleM;
  SC_PRECISE float n0 = SignedNoise2(foldFrequency, int(r.foldSeed), x, z);
  SC_PRECISE float n1 = SignedNoise2(foldFrequency, int(r.foldSeed + 1u), x * 2.0f, z * 2.0f);
  SC_PRECISE float n2 = SignedNoise2(foldFrequency, int(r.foldSeed + 2u), x * 4.0f, z * 4.0f);
  SC_PRECISE float fbm = (n0 + 0.5f * n1) + 0.25f * n2;
  SC_PRECISE float a = ((y + r.dipX * x) + r.dipZ * z) + r.foldAmpM * fbm;
  SC_PRECISE float lensFrequency = 1.0f / r.lensScaleM;
  SC_PRECISE float top = r.datumM;
  int last = int(r.strataCount) - 1;
  for (int i = 0; i < last; ++i) {
    GeoStratum s = KG_STRATUM(i);
    SC_PRECISE float lens = SignedNoise2(lensFrequency, int(r.lensSeed + uint(i)), x, z);
    SC_PRECISE float thickness = s.thicknessM * (1.0f + s.thicknessVar * lens);
    top = top - max(thickness, 0.0f);
    if (a >= top) return i;
  }
  return last;
}

// A share of the whole in 1/32768, rounded half to even; NaN counts as 0.
SC_FUNC uint Q15(float v) {
  SC_PRECISE float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  SC_PRECISE float scaled = c * 32768.0f;
  SC_PRECISE float whole = floor(scaled);
  SC_PRECISE float rest = scaled - whole;
  uint q = uint(whole);
  if (rest > 0.5f || (rest == 0.5f && (q & 1u) == 1u)) q = q + 1u;
  return q;
}

SC_FUNC bool HostsStratum(uint hostMask, int s) { return ((hostMask >> uint(s)) & 1u) != 0u; }

// The vein field of vein `index` at the point scaled by its inverse feature size.
SC_FUNC float VeinNoise(uint veinSeed, uint index, float invScale, float x, float y, float z) {
  return SimplexNoise3(int(veinSeed + index), x * invScale, y * invScale, z * invScale);
}

SC_FUNC GeoMix EmptyGeoMix() {
  GeoMix result;
  result.count = 0u;
  for (int k = 0; k < 4; ++k) {
    result.rows[k] = 0xFFFFu;
    result.shares[k] = 0u;
  }
  return result;
}

// Adds a secondary entry: a row equal to the first entry's merges into it. One row never
// holds more than the whole.
SC_FUNC void AddEntry(SC_INOUT(uint) entries, SC_INOUT(uint) row0, SC_INOUT(uint) share0, SC_INOUT(uint) row1,
                      SC_INOUT(uint) share1, uint row, uint share) {
  if (entries >= 1u && row0 == row) {
    share0 = min(share0 + share, 32768u);
  } else if (entries == 0u) {
    row0 = row;
    share0 = share;
    entries = 1u;
  } else {
    row1 = row;
    share1 = share;
    entries = 2u;
  }
}

// Appends a pair to the mix, or adds it to the main pair when it names the main row.
SC_FUNC void AppendPair(SC_INOUT(GeoMix) result, uint row, uint share) {
  if (row == result.rows[0]) {
    result.shares[0] = min(result.shares[0] + share, 32768u);
  } else {
    result.rows[result.count] = row;
    result.shares[result.count] = share;
    result.count = result.count + 1u;
  }
}

// What the point is made of: the soil (weathered mineral, humus, halo ore) above the soil's
// base, the rock (rock, vein ore, pore filler) below it, nothing above the ground.
SC_FUNC GeoMix GeologySample(KG_TABLES_ARG SC_IN(GeoRules) r, SC_IN(GeoPoint) p) {
  GeoMix result = EmptyGeoMix();
  SC_PRECISE float d = p.groundM - p.y;
  if (!(d >= 0.0f) || r.strataCount == 0u) return result;
  SC_PRECISE float keep = clamp(1.0f - p.slope * r.soilSlopeLoss, 0.0f, 1.0f);
  SC_PRECISE float soilDepth = keep * r.soilDepthM;
  uint mainRow = 0xFFFFu;
  uint entries = 0u;
  uint row0 = 0xFFFFu;
  uint share0 = 0u;
  uint row1 = 0xFFFFu;
  uint share1 = 0u;
  if (d < soilDepth) {
    SC_PRECISE float base = p.groundM - soilDepth;
    mainRow = KG_STRATUM(StratumAt(KG_TABLES_PASS r, p.x, base, p.z)).weathersTo;
    if (r.humusRow != 0xFFFFu) {
      SC_PRECISE float humus = (1.0f - d / soilDepth) * r.humusTop;
      uint q = Q15(humus);
      if (q >= 1u) AddEntry(entries, row0, share0, row1, share1, r.humusRow, q);
    }
    for (uint v = 0u; v < r.veinCount; ++v) {
      GeoVein vein = KG_VEIN(v);
      if (vein.haloWiden < 0.0f) continue;
      SC_PRECISE float hd = p.groundM - vein.depthMinM;
      if (!HostsStratum(vein.hostMask, StratumAt(KG_TABLES_PASS r, p.x, hd, p.z))) continue;
      SC_PRECISE float n = VeinNoise(r.veinSeed, v, vein.invScaleM, p.x, hd, p.z);
      SC_PRECISE float lo = vein.bandLo - vein.haloWiden;
      SC_PRECISE float hi = vein.bandHi + vein.haloWiden;
      if (!(lo <= n && n <= hi)) continue;
      uint q = Q15(vein.haloShare);
      if (vein.row != 0xFFFFu && q >= 1u) AddEntry(entries, row0, share0, row1, share1, vein.row, q);
      break;
    }
  } else {
    int s = StratumAt(KG_TABLES_PASS r, p.x, p.y, p.z);
    GeoStratum stratum = KG_STRATUM(s);
    mainRow = stratum.row;
    for (uint v = 0u; v < r.veinCount; ++v) {
      GeoVein vein = KG_VEIN(v);
      if (!HostsStratum(vein.hostMask, s) || !(vein.depthMinM <= d && d <= vein.depthMaxM)) continue;
      SC_PRECISE float n = VeinNoise(r.veinSeed, v, vein.invScaleM, p.x, p.y, p.z);
      if (!(vein.bandLo <= n && n <= vein.bandHi)) continue;
      uint q = Q15(vein.grade);
      if (vein.row != 0xFFFFu && q >= 1u) AddEntry(entries, row0, share0, row1, share1, vein.row, q);
      break;
    }
    SC_PRECISE float tableDepth = max(p.groundM, 0.0f) * r.tableDepthPerM + r.tableDepthM;
    uint filler = d >= tableDepth ? r.poreWetRow : r.poreDryRow;
    if (filler != 0xFFFFu) {
      uint q = Q15(stratum.porosity);
      if (q >= 1u) AddEntry(entries, row0, share0, row1, share1, filler, q);
    }
  }
  uint total = share0 + share1;
  result.count = 1u;
  result.rows[0] = mainRow;
  result.shares[0] = total >= 32768u ? 0u : 32768u - total;
  if (entries >= 1u) AppendPair(result, row0, share0);
  if (entries >= 2u) AppendPair(result, row1, share1);
  return result;
}

SC_FUNC GeoSoil EmptyGeoSoil(float soilDepthM) {
  GeoSoil soil;
  soil.ph = 0.0f;
  soil.nutrients = 0.0f;
  soil.salt = 0.0f;
  soil.drainage = 0.0f;
  soil.metal = 0.0f;
  soil.metalRow = 0xFFFFu;
  soil.metalShare = 0.0f;
  soil.soilDepthM = soilDepthM;
  return soil;
}

// The soil of a column: the point half the soil depth down, its rows' soil properties
// weighted by their shares, and the row that reads most strongly as metal.
SC_FUNC GeoSoil GeologySoil(KG_TABLES_ARG SC_IN(GeoRules) r, SC_IN(GeoPoint) column) {
  SC_PRECISE float keep = clamp(1.0f - column.slope * r.soilSlopeLoss, 0.0f, 1.0f);
  SC_PRECISE float soilDepth = keep * r.soilDepthM;
  GeoSoil soil = EmptyGeoSoil(soilDepth);
  if (r.strataCount == 0u) return soil;
  GeoPoint p;
  p.x = column.x;
  p.y = column.groundM - soilDepth * 0.5f;
  p.z = column.z;
  p.groundM = column.groundM;
  p.slope = column.slope;
  GeoMix result = GeologySample(KG_TABLES_PASS r, p);
  SC_PRECISE float bestMetal = 0.0f;
  SC_PRECISE float bestShare = 0.0f;
  for (uint k = 0u; k < result.count; ++k) {
    uint row = result.rows[k];
    // Compiled rules name only rows they hold; a row beyond the table reads as nothing.
    if (row >= KG_ROW_COUNT) continue;
    GeoRow record = KG_ROW(row);
    SC_PRECISE float f = float(result.shares[k]) * 3.0517578e-05f;
    soil.ph = soil.ph + f * record.ph;
    soil.nutrients = soil.nutrients + f * record.nutrients;
    soil.salt = soil.salt + f * record.salt;
    soil.drainage = soil.drainage + f * record.drainage;
    soil.metal = soil.metal + f * record.metal;
    if (record.metal > 0.0f && (record.metal > bestMetal || (record.metal == bestMetal && f > bestShare))) {
      bestMetal = record.metal;
      bestShare = f;
      soil.metalRow = row;
      soil.metalShare = f;
    }
  }
  return soil;
}

#ifdef __cplusplus
}  // namespace kemlin::geology::shader
#endif
#undef KG_TABLES_ARG
#undef KG_TABLES_PASS
#undef KG_STRATUM
#undef KG_VEIN
#undef KG_ROW
#undef KG_ROW_COUNT
#endif
