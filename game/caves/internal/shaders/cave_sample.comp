#version 450
// cave_sample: the rock and spike values of each point from the primitives near it. The body
// is shared with the CPU kernel (game/caves/api/cave_sample_body.h).
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 64) in;

float KemlinCavePrim(uint i);

#include "game/caves/api/cave_sample_body.h"

layout(std430, binding = 0) readonly buffer Params { CaveSampleParams params; };
layout(std430, binding = 1) readonly buffer Points { float points[]; };
layout(std430, binding = 2) readonly buffer Prims { float prims[]; };
layout(std430, binding = 3) writeonly buffer Results { float results[]; };

float KemlinCavePrim(uint i) { return prims[i]; }

void main() {
  uint i = gl_WorkGroupID.x * 64u + gl_LocalInvocationID.x;
  if (i >= params.count) return;
  float rock;
  float spike;
  CaveSamplePoint(params, points[4u * i], points[4u * i + 1u], points[4u * i + 2u], rock, spike);
  results[2u * i] = rock;
  results[2u * i + 1u] = spike;
}
