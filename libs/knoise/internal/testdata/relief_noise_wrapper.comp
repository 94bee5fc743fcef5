#version 450
// Compute wrapper of the shared relief noise: proves the header compiles as GLSL and
// yields valid SPIR-V.
#extension GL_GOOGLE_include_directive : require
#include "libs/knoise/api/relief_noise.h"

layout(local_size_x = 64) in;

struct Sample {
  float x;
  float z;
  int seed;
  float relief;
  float simplex;
  float warp_length;
  int scaled;
};

layout(std430, binding = 0) buffer Samples { Sample samples[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  Sample s = samples[i];
  s.relief = TerrainRelief(s.seed, s.x, s.z);
  s.simplex = SimplexNoise2(SimplexParams(0.00125f, 0, -1.0f, 2.0f), s.seed, s.x, s.z);
  precise float wx = s.x;
  precise float wz = s.z;
  s.warp_length = WarpSimplex2(s.seed, 3, 1.0f, 1.0f, 30.0f, s.x * 0.002f, s.z * 0.002f, wx, wz);
  s.scaled = ScaleRelief(s.relief, 900);
  samples[i] = s;
}
