#pragma once

// Records shared by the mesh file, the geometry page file and the GPU: the bytes on disk
// are these structs, little-endian, copied or viewed without conversion.

#include <bit>
#include <cstdint>

namespace kemlin::assets {

static_assert(std::endian::native == std::endian::little,
              "asset records are read in place and must match the files' byte order");

struct Vec3f {
  float x = 0;
  float y = 0;
  float z = 0;
};

struct Meshlet {
  float center[3];
  float radius;
  float cone_axis[3];
  float cone_cutoff;  // 1 culls nothing
  std::uint32_t vertex_offset;
  std::uint32_t triangle_offset;
  std::uint32_t vertex_count;
  std::uint32_t triangle_count;
};

struct MeshletLod {
  float self_center[3];
  float self_radius;
  float parent_center[3];
  float parent_radius;
  float self_error;    // -1 for the finest level
  float parent_error;  // 1e30 without a parent
  std::uint32_t padding[2];
};

struct MeshVertex {
  float position[3];
  std::uint32_t normal;  // PackNormal
};

// Tangent as three signed-normalised 16-bit components and the bitangent sign (±32767)
// in the fourth; the mesh drawing decodes the same layout.
struct MeshVertexAttr {
  std::int16_t tangent[4];
};

static_assert(sizeof(Meshlet) == 48 && sizeof(MeshletLod) == 48);
static_assert(sizeof(MeshVertex) == 16 && sizeof(MeshVertexAttr) == 8);

// A triangle word: three 8-bit indices into its meshlet's vertex list in bits 0-23.
constexpr std::uint32_t TriangleWord(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return (a & 0xFF) | ((b & 0xFF) << 8) | ((c & 0xFF) << 16);
}

// A unit normal in octahedral form: u in the low 16 bits, v in the high 16 bits, each a
// two's-complement value scaled by 32767. A zero normal packs as 0.
std::uint32_t PackNormal(float nx, float ny, float nz);

}  // namespace kemlin::assets
