#version 450
// geology_soil: The soil of each column (x, z, ground height and slope; y unused), from the packed
// geology tables. The body is shared with the CPU kernel (game/geology/api/geology_body.h).
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 64) in;

#include "game/geology/api/geology_layout.h"

layout(std140, binding = 0) uniform Constants {
  GeoRules rules;
  uint pointCount;
};
layout(std430, binding = 1) readonly buffer Strata { GeoStratum strata[]; };
layout(std430, binding = 2) readonly buffer Veins { GeoVein veins[]; };
layout(std430, binding = 3) readonly buffer Rows { GeoRow rows[]; };
layout(std430, binding = 4) readonly buffer Points { GeoPoint points[]; };
layout(std430, binding = 5) writeonly buffer Results { GeoSoil results[]; };

GeoStratum KemlinGeoStratum(int i) { return strata[i]; }
GeoVein KemlinGeoVein(uint i) { return veins[i]; }
GeoRow KemlinGeoRow(uint i) { return rows[i]; }
uint KemlinGeoRowCount() { return uint(rows.length()); }

#include "game/geology/api/geology_body.h"

void main() {
  uint i = gl_WorkGroupID.x * 64u + gl_LocalInvocationID.x;
  if (i >= pointCount) return;
  results[i] = GeologySoil(rules, points[i]);
}
