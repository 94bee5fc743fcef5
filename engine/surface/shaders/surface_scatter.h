// The scatter of one planned upload batch into the two surface textures, per texel, in the
// common subset of C++ and GLSL (libs/shader_common): the compute shader and the CPU tests
// run the same lines.
//
// The batch's words are read through SS_WORD(i). In C++ the body takes a `ScatterWords` as
// its first argument (a word past its end reads 0, as a robust buffer read does); a GLSL
// includer defines `uint SurfaceUploadWord(uint i)` before it includes this header.
#ifndef KEMLIN_SURFACE_SHADERS_SURFACE_SCATTER_H
#define KEMLIN_SURFACE_SHADERS_SURFACE_SCATTER_H

#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
#include <cstddef>
namespace kemlin::surface::shader {
using namespace kemlin::shader_common;
struct ScatterWords {
  const uint* data;
  std::size_t count;
};
#define SS_WORDS_ARG const ScatterWords &words,
#define SS_WORD(i) ((i) < words.count ? words.data[i] : 0u)
#else
#define SS_WORDS_ARG
#define SS_WORD(i) SurfaceUploadWord(i)
#endif

// The pass's parameter block (32 bytes, std140): bindless handles whose .x is the heap
// index of "SurfaceUploadBuffer", "SurfaceState" and "SurfaceCoat", and the target count.
struct SurfaceScatterPass {
  uvec2 upload;
  uvec2 state;
  uvec2 coat;
  uint entries;
  uint padding0;
};

// A header's data offset that asks for zeros over the whole slot.
SC_CONST uint kSurfaceClearWord = 0xFFFFFFFFu;

// Thread (x, y, z) of a dispatch of 4 x 4 x entries groups of 8 x 8: texel (x, y) of the slot
// of target z. False when the thread writes nothing; else the texel of both textures and
// the words written there (red in bits 0-7 ... alpha in bits 24-31).
SC_FUNC bool SurfaceScatterTexel(SS_WORDS_ARG uint x, uint y, uint z, uint entries, SC_OUT(uint) texel_x,
                                 SC_OUT(uint) texel_y, SC_OUT(uint) state, SC_OUT(uint) coat) {
  texel_x = 0u;
  texel_y = 0u;
  state = 0u;
  coat = 0u;
  if (z >= entries || x >= 32u || y >= 32u) return false;
  uint header = 4u * z;
  uint texel = 32u * y + x;
  uint offset = SS_WORD(header + 2u);
  texel_x = 32u * SS_WORD(header) + x;
  texel_y = 32u * SS_WORD(header + 1u) + y;
  if (offset != kSurfaceClearWord) {
    state = SS_WORD(offset + texel);
    coat = SS_WORD(offset + 1024u + texel);
  }
  return true;
}

#ifdef __cplusplus
}  // namespace kemlin::surface::shader
#endif
#undef SS_WORDS_ARG
#undef SS_WORD
#endif
