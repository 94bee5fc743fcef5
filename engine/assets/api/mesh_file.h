#pragma once

// Mesh ("KMSH"), skin ("KSKN") and collision ("KCOL") asset files: FlatBuffers buffers
// that are verified whole and checked against their rules before anything reads them.
// Asset files are outside input; a reader refuses a bad file with one error text and
// never returns part of it.

#include "engine/assets/api/records.h"
#include "engine/assets/api/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kemlin::assets {

struct Color4f {
  float r = 1;
  float g = 1;
  float b = 1;
  float a = 1;
};

struct MeshMaterial {
  std::string name;
  Color4f base_color;
  float metallic = 1;
  float roughness = 1;
  Vec3f emissive;
  float normal_scale = 1;
  float occlusion_strength = 1;
  float alpha_cutoff = 0.5F;
  bool flags_bit5 = false;
  bool flags_bit6 = false;
  std::string base_color_map;
  std::string normal_map;
  std::string metal_rough_map;
  std::string occlusion_map;
  std::string emissive_map;
  std::uint8_t subsurface_profile = 0;
  Vec3f foliage;
  float foliage_w = 0;
  bool foliage_alt = false;
  float alt_x = 0.5F;
  float alt_y = 0.8F;
  float alt_z = 1;
  float specular = 1;
  Vec3f specular_color{1, 1, 1};
  float ior = 1.5F;
};

struct Mesh {
  std::vector<Meshlet> meshlets;
  std::vector<std::uint32_t> meshlet_vertices;   // vertex indices
  std::vector<std::uint32_t> meshlet_triangles;  // TriangleWord per triangle
  std::vector<MeshVertex> vertices;
  std::vector<MeshletLod> meshlet_lods;            // empty or one per meshlet
  std::vector<MeshVertexAttr> vertex_attributes;  // empty or one per vertex
  std::vector<std::uint32_t> meshlet_materials;    // empty or one material index per meshlet
  Vec3f bounds_min;
  Vec3f bounds_max;
  std::int32_t lod_levels = 0;
  std::uint32_t meshlet_count = 0;
  std::int32_t leaf_meshlets = 0;
  std::int32_t leaf_triangles = 0;
  std::vector<MeshMaterial> materials;
};

struct Influence {
  std::uint16_t joints[4];
  std::uint16_t weights[4];  // 65535 is a weight of 1
};
static_assert(sizeof(Influence) == 16);

struct Skin {
  std::vector<std::string> joints;
  std::vector<std::array<float, 16>> inverse_bind;  // per joint, column by column
  std::vector<Influence> influences;                // one per mesh vertex
};

ReadResult<Mesh> ReadMesh(std::span<const std::byte> bytes);
ReadResult<Skin> ReadSkin(std::span<const std::byte> bytes);
// An empty point list is a valid file; callers that need a shape treat it as refused.
ReadResult<std::vector<Vec3f>> ReadCollision(std::span<const std::byte> bytes);

// Builders for tools and tests; what they write reads back unchanged.
std::vector<std::byte> WriteMesh(const Mesh& mesh);
std::vector<std::byte> WriteSkin(const Skin& skin);
std::vector<std::byte> WriteCollision(std::span<const Vec3f> points);

}  // namespace kemlin::assets
