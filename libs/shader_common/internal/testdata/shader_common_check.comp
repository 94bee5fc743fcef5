#version 460
// The common header must stay valid GLSL: this wrapper uses each of its qualifiers once
// (SC_PRECISE must reach the SPIR-V as NoContraction).
#include "libs/shader_common/api/shader_common.h"

layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Words { uint words[]; };

SC_CONST uint kScale = 3u;

SC_FUNC void Split(SC_IN(vec3) v, SC_OUT(uint) bits, SC_INOUT(float) sum) {
  bits = floatBitsToUint(v.x) * kScale;
  SC_PRECISE float product = v.y * v.z + v.x;
  sum += clamp(dot(v, cross(v, vec3(0.0, 1.0, 0.0))), 0.0, 1.0) + mix(v.y, v.z, fract(v.x)) + product;
}

void main() {
  uint bits;
  float sum = 0.0;
  Split(vec3(uintBitsToFloat(words[0]), 1.0, 2.0), bits, sum);
  words[1] = bits + floatBitsToUint(sum);
  uint high;
  uint low;
  umulExtended(words[2], words[3], high, low);
  int signed_high;
  int signed_low;
  imulExtended(int(words[2]), int(words[3]), signed_high, signed_low);
  words[4] = high ^ low ^ uint(signed_high) ^ uint(signed_low);
}
