#include "engine/assets/api/mesh_file.h"

#include "engine/assets/api/aligned_bytes.h"

#include "engine/assets/internal/collision_generated.h"
#include "engine/assets/internal/mesh_generated.h"
#include "engine/assets/internal/skin_generated.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace kemlin::assets {
namespace {

namespace fb = schema;

constexpr std::int32_t kMeshVersion = 2;
constexpr std::int32_t kSkinVersion = 1;
constexpr std::int32_t kCollisionVersion = 1;
constexpr std::size_t kMaxCollisionPoints = 64;
constexpr float kMaxCollisionCoordinate = 1000.0F;

// The verifier's own limits, plus the size bound its constructor only asserts.
std::string CheckBufferSize(std::string_view kind, std::size_t size) {
  if (size == 0) return fmt::format("{}: the file is empty", kind);
  if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) return fmt::format("{}: the file is 2 GiB or larger", kind);
  return {};
}

template <typename Record>
std::string CopyRecords(std::string_view kind, std::string_view field,
                        const flatbuffers::Vector<std::uint8_t>* blob, std::vector<Record>& out) {
  const std::size_t bytes = blob == nullptr ? 0 : blob->size();
  if (bytes % sizeof(Record) != 0) {
    return fmt::format("{}: {} holds {} bytes, not a multiple of {}", kind, field, bytes,
                       sizeof(Record));
  }
  out.resize(bytes / sizeof(Record));
  if (bytes != 0) std::memcpy(out.data(), blob->data(), bytes);
  return {};
}

template <typename T>
std::vector<T> CopyScalars(const flatbuffers::Vector<T>* vector) {
  if (vector == nullptr) return {};
  return std::vector<T>(vector->begin(), vector->end());
}

std::string CheckField(std::string_view kind, std::string_view field, std::int32_t value,
                       std::int32_t expected) {
  if (value == expected) return {};
  return fmt::format("{}: {} is {}, expected {}", kind, field, value, expected);
}

Vec3f ToVec3(const fb::Vec3* v, Vec3f absent) {
  if (v == nullptr) return absent;
  return {v->x(), v->y(), v->z()};
}

std::string Text(const flatbuffers::String* s) { return s == nullptr ? std::string() : s->str(); }

MeshMaterial ToMaterial(const fb::MeshMaterial& m) {
  MeshMaterial out;
  out.name = Text(m.name());
  if (const fb::Color4* c = m.base_color(); c != nullptr) out.base_color = {c->r(), c->g(), c->b(), c->a()};
  out.metallic = m.metallic();
  out.roughness = m.roughness();
  out.emissive = ToVec3(m.emissive(), {});
  out.normal_scale = m.normal_scale();
  out.occlusion_strength = m.occlusion_strength();
  out.alpha_cutoff = m.alpha_cutoff();
  out.flags_bit5 = m.flags_bit5();
  out.flags_bit6 = m.flags_bit6();
  out.base_color_map = Text(m.base_color_map());
  out.normal_map = Text(m.normal_map());
  out.metal_rough_map = Text(m.metal_rough_map());
  out.occlusion_map = Text(m.occlusion_map());
  out.emissive_map = Text(m.emissive_map());
  out.subsurface_profile = m.subsurface_profile();
  out.foliage = ToVec3(m.foliage(), {});
  out.foliage_w = m.foliage_w();
  out.foliage_alt = m.foliage_alt();
  out.alt_x = m.alt_x();
  out.alt_y = m.alt_y();
  out.alt_z = m.alt_z();
  out.specular = m.specular();
  out.specular_color = ToVec3(m.specular_color(), {1, 1, 1});
  out.ior = m.ior();
  return out;
}

std::string CheckMeshRules(const Mesh& mesh) {
  const std::uint64_t meshlets = mesh.meshlets.size();
  const std::uint64_t vertices = mesh.vertices.size();
  if (!mesh.vertex_attributes.empty() && mesh.vertex_attributes.size() != vertices) {
    return fmt::format("mesh: {} vertex attribute records for {} vertices",
                       mesh.vertex_attributes.size(), vertices);
  }
  if (!mesh.meshlet_materials.empty()) {
    if (mesh.meshlet_materials.size() != meshlets) {
      return fmt::format("mesh: {} meshlet materials for {} meshlets", mesh.meshlet_materials.size(),
                         meshlets);
    }
    for (std::size_t i = 0; i < mesh.meshlet_materials.size(); ++i) {
      if (mesh.meshlet_materials[i] >= mesh.materials.size()) {
        return fmt::format("mesh: meshlet {} names material {} of {}", i, mesh.meshlet_materials[i],
                           mesh.materials.size());
      }
    }
  }
  if (!mesh.meshlet_lods.empty() && mesh.meshlet_lods.size() != meshlets) {
    return fmt::format("mesh: {} meshlet LOD records for {} meshlets", mesh.meshlet_lods.size(),
                       meshlets);
  }
  for (std::size_t i = 0; i < mesh.meshlets.size(); ++i) {
    const Meshlet& m = mesh.meshlets[i];
    const std::uint64_t vertex_end = std::uint64_t{m.vertex_offset} + m.vertex_count;
    const std::uint64_t triangle_end = std::uint64_t{m.triangle_offset} + m.triangle_count;
    if (vertex_end > mesh.meshlet_vertices.size()) {
      return fmt::format("mesh: meshlet {} ends at vertex entry {} of {}", i, vertex_end,
                         mesh.meshlet_vertices.size());
    }
    if (triangle_end > mesh.meshlet_triangles.size()) {
      return fmt::format("mesh: meshlet {} ends at triangle {} of {}", i, triangle_end,
                         mesh.meshlet_triangles.size());
    }
    // A triangle that indexes past its meshlet's list would read another meshlet's vertices
    // or past the array on the GPU.
    for (std::uint64_t t = m.triangle_offset; t < triangle_end; ++t) {
      const std::uint32_t word = mesh.meshlet_triangles[t];
      for (int corner = 0; corner < 3; ++corner) {
        const std::uint32_t index = (word >> (8 * corner)) & 0xFF;
        if (index >= m.vertex_count) {
          return fmt::format("mesh: meshlet {} triangle {} uses vertex {} of {}", i,
                             t - m.triangle_offset, index, m.vertex_count);
        }
      }
    }
  }
  for (std::size_t i = 0; i < mesh.meshlet_vertices.size(); ++i) {
    if (mesh.meshlet_vertices[i] >= vertices) {
      return fmt::format("mesh: meshlet vertex entry {} names vertex {} of {}", i,
                         mesh.meshlet_vertices[i], vertices);
    }
  }
  return {};
}

std::string CheckInfluence(const Influence& influence, std::uint64_t joints) {
  std::uint32_t sum = 0;
  for (int slot = 0; slot < 3; ++slot) {
    if (influence.weights[slot] != 0 && influence.joints[slot] >= joints) {
      return fmt::format("slot {} names joint {} of {}", slot, influence.joints[slot], joints);
    }
    sum += influence.weights[slot];
  }
  if (influence.weights[3] != 0) {
    if (influence.joints[3] >= joints) {
      return fmt::format("slot 3 names joint {} of {}", influence.joints[3], joints);
    }
    sum += influence.weights[3];
  }
  if (sum != 65535) return fmt::format("weights sum to {}, not 65535", sum);
  return {};
}

flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> Blob(flatbuffers::FlatBufferBuilder& builder,
                                                           const void* data, std::size_t bytes) {
  return builder.CreateVector(static_cast<const std::uint8_t*>(data), bytes);
}

flatbuffers::Offset<flatbuffers::String> OptionalString(flatbuffers::FlatBufferBuilder& builder,
                                                        const std::string& text) {
  return text.empty() ? 0 : builder.CreateString(text);
}

std::vector<std::byte> Finish(flatbuffers::FlatBufferBuilder& builder) {
  const auto* data = reinterpret_cast<const std::byte*>(builder.GetBufferPointer());
  return std::vector<std::byte>(data, data + builder.GetSize());
}

}  // namespace

std::uint32_t PackNormal(float nx, float ny, float nz) {
  const float s = std::fabs(nx) + std::fabs(ny) + std::fabs(nz);
  if (s == 0.0F) return 0;
  float u = nx / s;
  float v = ny / s;
  if (nz < 0.0F) {
    const float folded_u = (1.0F - std::fabs(v)) * (u < 0.0F ? -1.0F : 1.0F);
    const float folded_v = (1.0F - std::fabs(u)) * (v < 0.0F ? -1.0F : 1.0F);
    u = folded_u;
    v = folded_v;
  }
  const auto quantise = [](float value) {
    const float clamped = value < -1.0F ? -1.0F : (value > 1.0F ? 1.0F : value);
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::round(clamped * 32767.0F)));
  };
  return std::uint32_t{quantise(u)} | (std::uint32_t{quantise(v)} << 16);
}

ReadResult<Mesh> ReadMesh(std::span<const std::byte> bytes) {
  using Result = ReadResult<Mesh>;
  if (std::string error = CheckBufferSize("mesh", bytes.size()); !error.empty()) return Result::Fail(error);
  const AlignedBytes buffer(bytes);
  flatbuffers::Verifier verifier(buffer.data(), buffer.size());
  if (!fb::VerifyMeshAssetBuffer(verifier)) return Result::Fail("mesh: not a valid KMSH buffer");
  const fb::MeshAsset& asset = *fb::GetMeshAsset(buffer.data());

  for (const std::string& error :
       {CheckField("mesh", "version", asset.version(), kMeshVersion),
        CheckField("mesh", "meshlet_stride", asset.meshlet_stride(), sizeof(Meshlet)),
        CheckField("mesh", "vertex_stride", asset.vertex_stride(), sizeof(MeshVertex)),
        CheckField("mesh", "meshlet_lod_stride", asset.meshlet_lod_stride(), sizeof(MeshletLod)),
        CheckField("mesh", "attribute_stride", asset.attribute_stride(), sizeof(MeshVertexAttr))}) {
    if (!error.empty()) return Result::Fail(error);
  }

  Result result;
  Mesh& mesh = result.value;
  for (const std::string& error :
       {CopyRecords("mesh", "meshlets", asset.meshlets(), mesh.meshlets),
        CopyRecords("mesh", "vertices", asset.vertices(), mesh.vertices),
        CopyRecords("mesh", "meshlet_lods", asset.meshlet_lods(), mesh.meshlet_lods),
        CopyRecords("mesh", "vertex_attributes", asset.vertex_attributes(), mesh.vertex_attributes)}) {
    if (!error.empty()) return Result::Fail(error);
  }
  mesh.meshlet_vertices = CopyScalars(asset.meshlet_vertices());
  mesh.meshlet_triangles = CopyScalars(asset.meshlet_triangles());
  mesh.meshlet_materials = CopyScalars(asset.meshlet_materials());
  if (const auto* materials = asset.materials(); materials != nullptr) {
    mesh.materials.reserve(materials->size());
    for (const fb::MeshMaterial* material : *materials) mesh.materials.push_back(ToMaterial(*material));
  }
  mesh.bounds_min = ToVec3(asset.bounds_min(), {});
  mesh.bounds_max = ToVec3(asset.bounds_max(), {});
  mesh.lod_levels = asset.lod_levels();
  mesh.meshlet_count = static_cast<std::uint32_t>(mesh.meshlets.size());
  mesh.leaf_meshlets = asset.leaf_meshlets();
  mesh.leaf_triangles = asset.leaf_triangles();

  if (std::string error = CheckMeshRules(mesh); !error.empty()) return Result::Fail(error);
  return result;
}

ReadResult<Skin> ReadSkin(std::span<const std::byte> bytes) {
  using Result = ReadResult<Skin>;
  if (std::string error = CheckBufferSize("skin", bytes.size()); !error.empty()) return Result::Fail(error);
  const AlignedBytes buffer(bytes);
  flatbuffers::Verifier verifier(buffer.data(), buffer.size());
  if (!fb::VerifySkinAssetBuffer(verifier)) return Result::Fail("skin: not a valid KSKN buffer");
  const fb::SkinAsset& asset = *fb::GetSkinAsset(buffer.data());

  for (const std::string& error :
       {CheckField("skin", "version", asset.version(), kSkinVersion),
        CheckField("skin", "influence_stride", asset.influence_stride(), sizeof(Influence))}) {
    if (!error.empty()) return Result::Fail(error);
  }
  const std::uint64_t joints = asset.joints()->size();
  const std::uint64_t matrices = asset.inverse_bind()->size();
  if (matrices != 16 * joints) {
    return Result::Fail(fmt::format("skin: {} inverse bind values for {} joints", matrices, joints));
  }

  Result result;
  Skin& skin = result.value;
  if (std::string error = CopyRecords("skin", "influences", asset.influences(), skin.influences);
      !error.empty()) {
    return Result::Fail(error);
  }
  for (std::size_t i = 0; i < skin.influences.size(); ++i) {
    if (std::string error = CheckInfluence(skin.influences[i], joints); !error.empty()) {
      return Result::Fail(fmt::format("skin: influence {}: {}", i, error));
    }
  }
  skin.joints.reserve(joints);
  for (const flatbuffers::String* name : *asset.joints()) skin.joints.push_back(Text(name));
  skin.inverse_bind.resize(joints);
  const auto* values = asset.inverse_bind();
  for (std::uint64_t j = 0; j < joints; ++j) {
    for (std::uint32_t k = 0; k < 16; ++k) skin.inverse_bind[j][k] = values->Get(static_cast<std::uint32_t>(j * 16 + k));
  }
  return result;
}

ReadResult<std::vector<Vec3f>> ReadCollision(std::span<const std::byte> bytes) {
  using Result = ReadResult<std::vector<Vec3f>>;
  if (std::string error = CheckBufferSize("collision", bytes.size()); !error.empty()) {
    return Result::Fail(error);
  }
  const AlignedBytes buffer(bytes);
  flatbuffers::Verifier verifier(buffer.data(), buffer.size());
  if (!fb::VerifyCollisionAssetBuffer(verifier)) return Result::Fail("collision: not a valid KCOL buffer");
  const fb::CollisionAsset& asset = *fb::GetCollisionAsset(buffer.data());
  if (std::string error = CheckField("collision", "version", asset.version(), kCollisionVersion);
      !error.empty()) {
    return Result::Fail(error);
  }
  Result result;
  const auto* points = asset.points();
  if (points == nullptr) return result;
  if (points->size() > kMaxCollisionPoints) {
    return Result::Fail(fmt::format("collision: {} points, at most {}", points->size(), kMaxCollisionPoints));
  }
  for (std::uint32_t i = 0; i < points->size(); ++i) {
    const fb::Vec3* p = points->Get(i);
    for (const float c : {p->x(), p->y(), p->z()}) {
      // Written so that NaN fails too.
      if (!(std::fabs(c) <= kMaxCollisionCoordinate)) {
        return Result::Fail(fmt::format("collision: point {} has coordinate {} outside [-1000, 1000]", i, c));
      }
    }
    result.value.push_back({p->x(), p->y(), p->z()});
  }
  return result;
}

std::vector<std::byte> WriteMesh(const Mesh& mesh) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<fb::MeshMaterial>> materials;
  for (const MeshMaterial& m : mesh.materials) {
    const auto name = OptionalString(builder, m.name);
    const auto base_color_map = OptionalString(builder, m.base_color_map);
    const auto normal_map = OptionalString(builder, m.normal_map);
    const auto metal_rough_map = OptionalString(builder, m.metal_rough_map);
    const auto occlusion_map = OptionalString(builder, m.occlusion_map);
    const auto emissive_map = OptionalString(builder, m.emissive_map);
    const fb::Color4 base_color(m.base_color.r, m.base_color.g, m.base_color.b, m.base_color.a);
    const fb::Vec3 emissive(m.emissive.x, m.emissive.y, m.emissive.z);
    const fb::Vec3 foliage(m.foliage.x, m.foliage.y, m.foliage.z);
    const fb::Vec3 specular_color(m.specular_color.x, m.specular_color.y, m.specular_color.z);
    materials.push_back(fb::CreateMeshMaterial(
        builder, name, &base_color, m.metallic, m.roughness, &emissive, m.normal_scale,
        m.occlusion_strength, m.alpha_cutoff, m.flags_bit5, m.flags_bit6, base_color_map, normal_map,
        metal_rough_map, occlusion_map, emissive_map, m.subsurface_profile, &foliage, m.foliage_w,
        m.foliage_alt, m.alt_x, m.alt_y, m.alt_z, m.specular, &specular_color, m.ior));
  }
  const auto meshlets = Blob(builder, mesh.meshlets.data(), mesh.meshlets.size() * sizeof(Meshlet));
  const auto meshlet_vertices = builder.CreateVector(mesh.meshlet_vertices);
  const auto meshlet_triangles = builder.CreateVector(mesh.meshlet_triangles);
  const auto vertices = Blob(builder, mesh.vertices.data(), mesh.vertices.size() * sizeof(MeshVertex));
  const auto lods = Blob(builder, mesh.meshlet_lods.data(), mesh.meshlet_lods.size() * sizeof(MeshletLod));
  const auto attributes = Blob(builder, mesh.vertex_attributes.data(),
                               mesh.vertex_attributes.size() * sizeof(MeshVertexAttr));
  const auto meshlet_materials =
      mesh.meshlet_materials.empty() ? 0 : builder.CreateVector(mesh.meshlet_materials);
  const auto material_vector = materials.empty() ? 0 : builder.CreateVector(materials);
  const fb::Vec3 bounds_min(mesh.bounds_min.x, mesh.bounds_min.y, mesh.bounds_min.z);
  const fb::Vec3 bounds_max(mesh.bounds_max.x, mesh.bounds_max.y, mesh.bounds_max.z);
  const auto root = fb::CreateMeshAsset(
      builder, kMeshVersion, sizeof(Meshlet), sizeof(MeshVertex), sizeof(MeshletLod), &bounds_min,
      &bounds_max, mesh.lod_levels, mesh.leaf_meshlets, mesh.leaf_triangles, meshlets, meshlet_vertices,
      meshlet_triangles, vertices, lods, sizeof(MeshVertexAttr), attributes, meshlet_materials,
      material_vector);
  fb::FinishMeshAssetBuffer(builder, root);
  return Finish(builder);
}

std::vector<std::byte> WriteSkin(const Skin& skin) {
  flatbuffers::FlatBufferBuilder builder;
  const auto joints = builder.CreateVectorOfStrings(skin.joints);
  std::vector<float> values;
  values.reserve(skin.inverse_bind.size() * 16);
  for (const auto& matrix : skin.inverse_bind) values.insert(values.end(), matrix.begin(), matrix.end());
  const auto inverse_bind = builder.CreateVector(values);
  const auto influences = Blob(builder, skin.influences.data(), skin.influences.size() * sizeof(Influence));
  const auto root = fb::CreateSkinAsset(builder, kSkinVersion, sizeof(Influence), joints, inverse_bind,
                                        influences);
  fb::FinishSkinAssetBuffer(builder, root);
  return Finish(builder);
}

std::vector<std::byte> WriteCollision(std::span<const Vec3f> points) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<fb::Vec3> structs;
  structs.reserve(points.size());
  for (const Vec3f& p : points) structs.emplace_back(p.x, p.y, p.z);
  const auto vector = builder.CreateVectorOfStructs(structs);
  fb::FinishCollisionAssetBuffer(builder, fb::CreateCollisionAsset(builder, kCollisionVersion, vector));
  return Finish(builder);
}

}  // namespace kemlin::assets
