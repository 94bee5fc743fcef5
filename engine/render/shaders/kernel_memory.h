// What the scene's compute kernels read and write, in the common subset of C++ and GLSL:
// buffers as 32-bit words and the two image kinds they touch, all reached by bindless
// index, and the workgroup's shared words. A kernel header defines KERNEL_LDS_WORDS before
// including this one (the CPU side keeps kKernelLdsCapacity words for any kernel).
//
// On the GPU every resource kind aliases set 0, binding 0. On the CPU a `KernelMemory`
// stands in: buffers, images and shared words by index. Index 0 is the heap's empty slot:
// it reads 0 and takes no writes on both sides. A CPU access outside a resource reads 0,
// is dropped and counted in `faults`, which the GPU would not catch.
//
// Kernels take the memory as their first parameter through KM_MEM (KM_MEM_ARG when they
// pass it on); in GLSL both are empty. Atomic adds return the old value; a CPU run calls
// one thread after another, so they are plain adds there.
#ifndef KEMLIN_RENDER_SHADERS_KERNEL_MEMORY_H
#define KEMLIN_RENDER_SHADERS_KERNEL_MEMORY_H

#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
#include <map>
#include <vector>
namespace kemlin::render::shader {
using namespace kemlin::shader_common;

inline constexpr uint kKernelLdsCapacity = 512u;

// A 2D image of one value per texel, row by row.
template <class Texel>
struct KernelImage {
  uint width = 0;
  uint height = 0;
  std::vector<Texel> texels;
};

struct KernelMemory {
  std::map<uint, std::vector<uint>> buffers;
  std::map<uint, KernelImage<uint>> uint_images;   // read as textures (the visibility target)
  std::map<uint, KernelImage<vec4>> colour_images;  // read as storage images (scene colour)
  std::vector<uint> lds = std::vector<uint>(kKernelLdsCapacity, 0u);
  uint faults = 0;
};
#define KM_MEM KernelMemory &mem,
#define KM_MEM_ARG mem,
#define KM_LDS(i) mem.lds[(i)]

inline uint* KernelWord(KernelMemory& mem, uint view, uint index) {
  if (view == 0u) return nullptr;
  auto found = mem.buffers.find(view);
  if (found == mem.buffers.end() || index >= found->second.size()) {
    ++mem.faults;
    return nullptr;
  }
  return &found->second[index];
}
inline uint KernelLoad(KernelMemory& mem, uint view, uint index) {
  uint* word = KernelWord(mem, view, index);
  return word == nullptr ? 0u : *word;
}
inline void KernelStore(KernelMemory& mem, uint view, uint index, uint value) {
  if (uint* word = KernelWord(mem, view, index)) *word = value;
}
inline uint KernelAtomicAdd(KernelMemory& mem, uint view, uint index, uint value) {
  uint* word = KernelWord(mem, view, index);
  if (word == nullptr) return 0u;
  uint old = *word;
  *word += value;
  return old;
}
template <class Texel>
Texel KernelTexel(KernelMemory& mem, const std::map<uint, KernelImage<Texel>>& images, uint view, uint x, uint y) {
  if (view == 0u) return Texel{};
  auto found = images.find(view);
  if (found == images.end() || x >= found->second.width || y >= found->second.height) {
    ++mem.faults;
    return Texel{};
  }
  return found->second.texels[y * found->second.width + x];
}
inline uint KernelLoadUintTexel(KernelMemory& mem, uint view, uint x, uint y) {
  return KernelTexel(mem, mem.uint_images, view, x, y);
}
inline vec4 KernelLoadColour(KernelMemory& mem, uint view, uint x, uint y) {
  return KernelTexel(mem, mem.colour_images, view, x, y);
}
inline uint KernelLdsAdd(KernelMemory& mem, uint index, uint value) {
  uint old = mem.lds[index];
  mem.lds[index] += value;
  return old;
}
inline uint KernelLdsOr(KernelMemory& mem, uint index, uint value) {
  uint old = mem.lds[index];
  mem.lds[index] |= value;
  return old;
}
#else
#ifndef KERNEL_LDS_WORDS
#define KERNEL_LDS_WORDS 1u
#endif
layout(set = 0, binding = 0, std430) buffer KernelWords { uint w[]; } kernel_words[];
layout(set = 0, binding = 0) uniform utexture2D kernel_uint_textures[];
layout(set = 0, binding = 0, rgba16f) uniform readonly image2D kernel_colour_images[];
shared uint kernel_lds[KERNEL_LDS_WORDS];
#define KM_MEM
#define KM_MEM_ARG
#define KM_LDS(i) kernel_lds[(i)]

uint KernelLoad(uint view, uint index) {
  if (view == 0u) return 0u;
  return kernel_words[nonuniformEXT(view)].w[index];
}
void KernelStore(uint view, uint index, uint value) {
  if (view != 0u) kernel_words[nonuniformEXT(view)].w[index] = value;
}
uint KernelAtomicAdd(uint view, uint index, uint value) {
  if (view == 0u) return 0u;
  return atomicAdd(kernel_words[nonuniformEXT(view)].w[index], value);
}
uint KernelLoadUintTexel(uint view, uint x, uint y) {
  if (view == 0u) return 0u;
  return texelFetch(kernel_uint_textures[nonuniformEXT(view)], ivec2(x, y), 0).x;
}
vec4 KernelLoadColour(uint view, uint x, uint y) {
  if (view == 0u) return vec4(0.0);
  return imageLoad(kernel_colour_images[nonuniformEXT(view)], ivec2(x, y));
}
uint KernelLdsAdd(uint index, uint value) { return atomicAdd(kernel_lds[index], value); }
uint KernelLdsOr(uint index, uint value) { return atomicOr(kernel_lds[index], value); }
#endif

// A float kept in a buffer word.
SC_FUNC float KernelLoadFloat(KM_MEM uint view, uint index) { return uintBitsToFloat(KernelLoad(KM_MEM_ARG view, index)); }
SC_FUNC void KernelStoreFloat(KM_MEM uint view, uint index, float value) {
  KernelStore(KM_MEM_ARG view, index, floatBitsToUint(value));
}
// Three or four floats from consecutive words.
SC_FUNC vec3 KernelLoadVec3(KM_MEM uint view, uint index) {
  return vec3(KernelLoadFloat(KM_MEM_ARG view, index), KernelLoadFloat(KM_MEM_ARG view, index + 1u),
              KernelLoadFloat(KM_MEM_ARG view, index + 2u));
}
SC_FUNC vec4 KernelLoadVec4(KM_MEM uint view, uint index) {
  return vec4(KernelLoadFloat(KM_MEM_ARG view, index), KernelLoadFloat(KM_MEM_ARG view, index + 1u),
              KernelLoadFloat(KM_MEM_ARG view, index + 2u), KernelLoadFloat(KM_MEM_ARG view, index + 3u));
}

#ifdef __cplusplus
}  // namespace kemlin::render::shader
#endif

#endif  // KEMLIN_RENDER_SHADERS_KERNEL_MEMORY_H
