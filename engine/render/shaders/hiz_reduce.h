// The depth pyramid's per-texel rule, in the common subset of C++ and GLSL: the shader
// and the CPU tests include the same lines. A destination texel takes the minimum of the
// source depths it covers, NaN ignored; with reversed depth that is the farthest depth.
#ifndef KEMLIN_RENDER_SHADERS_HIZ_REDUCE_H
#define KEMLIN_RENDER_SHADERS_HIZ_REDUCE_H

#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
namespace kemlin::render::shader {
using namespace kemlin::shader_common;
#endif

// The `HizReduce` record of one "hiz pass" constant buffer (48 bytes).
struct HizReduce {
  uint src_index;
  uint src_zero;
  uint dst_index;
  uint dst_zero;
  uint src_width;
  uint src_height;
  uint dst_width;
  uint dst_height;
  uint padding0;
  uint padding1;
  uint padding2;
  uint padding3;
};

// The first source texel a destination texel covers along one axis.
SC_FUNC uint HizFirst(uint dst, uint src_size, uint dst_size) { return (dst * src_size) / dst_size; }

// One past the last source texel it covers: at least one texel, at most the source's end.
SC_FUNC uint HizEnd(uint dst, uint src_size, uint dst_size) {
  uint end = ((dst + 1u) * src_size + dst_size - 1u) / dst_size;
  return min(max(end, HizFirst(dst, src_size, dst_size) + 1u), src_size);
}

// The smaller depth; a NaN loses to any number.
SC_FUNC float HizMin(float a, float b) {
  if (isnan(a)) return b;
  if (isnan(b)) return a;
  return min(a, b);
}

#ifdef __cplusplus
}  // namespace kemlin::render::shader
#endif
#endif
