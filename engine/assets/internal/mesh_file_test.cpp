#include "engine/assets/api/mesh_file.h"

#include "engine/assets/internal/collision_generated.h"
#include "engine/assets/internal/mesh_generated.h"
#include "engine/assets/internal/skin_generated.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace kemlin::assets {
namespace {

namespace fb = schema;

std::span<const std::byte> Bytes(const flatbuffers::FlatBufferBuilder& builder) {
  return {reinterpret_cast<const std::byte*>(builder.GetBufferPointer()), builder.GetSize()};
}

Meshlet MakeMeshlet(std::uint32_t vertex_offset, std::uint32_t vertex_count, std::uint32_t triangle_offset,
                    std::uint32_t triangle_count) {
  Meshlet m{};
  m.radius = 1;
  m.cone_cutoff = 1;
  m.vertex_offset = vertex_offset;
  m.vertex_count = vertex_count;
  m.triangle_offset = triangle_offset;
  m.triangle_count = triangle_count;
  return m;
}

// Two meshlets over four vertices: a quad split into its two triangles.
Mesh SmallMesh() {
  Mesh mesh;
  for (int i = 0; i < 4; ++i) {
    mesh.vertices.push_back({{static_cast<float>(i & 1), static_cast<float>(i >> 1), 0}, PackNormal(0, 0, 1)});
    mesh.vertex_attributes.push_back({{32767, 0, 0, 32767}});
  }
  mesh.meshlets = {MakeMeshlet(0, 3, 0, 1), MakeMeshlet(3, 3, 1, 1)};
  mesh.meshlet_vertices = {0, 1, 2, 1, 3, 2};
  mesh.meshlet_triangles = {TriangleWord(0, 1, 2), TriangleWord(0, 1, 2)};
  MeshletLod lod{};
  lod.self_error = -1;
  lod.parent_error = 1e30F;
  mesh.meshlet_lods = {lod, lod};
  mesh.meshlet_materials = {0, 1};
  mesh.materials.resize(2);
  mesh.materials[0].name = "body";
  mesh.materials[0].base_color_map = "textures/body.kvt";
  mesh.materials[1].name = "hair";
  mesh.materials[1].ior = 1.3F;
  mesh.materials[1].specular_color = {0.5F, 0.25F, 0};
  mesh.bounds_min = {0, 0, 0};
  mesh.bounds_max = {1, 1, 0};
  mesh.lod_levels = 1;
  mesh.leaf_meshlets = 2;
  mesh.leaf_triangles = 2;
  return mesh;
}

// A mesh table written field by field, so that a test can break any one of them.
struct RawMesh {
  int version = 2;
  int meshlet_stride = 48;
  int vertex_stride = 16;
  int meshlet_lod_stride = 48;
  int attribute_stride = 8;
  std::size_t vertex_blob_bytes = 4 * 16;
  bool with_bounds = true;
};

std::vector<std::byte> WriteRawMesh(const RawMesh& raw) {
  flatbuffers::FlatBufferBuilder builder;
  const std::vector<std::uint8_t> vertex_blob(raw.vertex_blob_bytes, 0);
  const std::vector<std::uint8_t> empty;
  const auto meshlets = builder.CreateVector(empty);
  const auto indices = builder.CreateVector(std::vector<std::uint32_t>{});
  const auto triangles = builder.CreateVector(std::vector<std::uint32_t>{});
  const auto vertices = builder.CreateVector(vertex_blob);
  const auto lods = builder.CreateVector(empty);
  const auto attributes = builder.CreateVector(empty);
  const fb::Vec3 zero(0, 0, 0);
  fb::MeshAssetBuilder table(builder);
  table.add_version(raw.version);
  table.add_meshlet_stride(raw.meshlet_stride);
  table.add_vertex_stride(raw.vertex_stride);
  table.add_meshlet_lod_stride(raw.meshlet_lod_stride);
  table.add_attribute_stride(raw.attribute_stride);
  if (raw.with_bounds) {
    table.add_bounds_min(&zero);
    table.add_bounds_max(&zero);
  }
  table.add_meshlets(meshlets);
  table.add_meshlet_vertices(indices);
  table.add_meshlet_triangles(triangles);
  table.add_vertices(vertices);
  table.add_meshlet_lods(lods);
  table.add_vertex_attributes(attributes);
  // Ends the table without the builder's own required-field assertion, so that a file
  // lacking the bounds can be written and shown to the verifier.
  const flatbuffers::Offset<fb::MeshAsset> root(builder.EndTable(table.start_));
  builder.Finish(root, fb::MeshAssetIdentifier());
  const auto* data = reinterpret_cast<const std::byte*>(builder.GetBufferPointer());
  return {data, data + builder.GetSize()};
}

TEST(MeshFile, WrittenMeshReadsBackWhole) {
  const Mesh mesh = SmallMesh();
  const std::vector<std::byte> file = WriteMesh(mesh);
  const ReadResult<Mesh> read = ReadMesh(file);
  ASSERT_TRUE(read.ok()) << read.error;
  const Mesh& got = read.value;
  EXPECT_EQ(got.meshlet_count, 2U);
  ASSERT_EQ(got.meshlets.size(), 2U);
  EXPECT_EQ(std::memcmp(got.meshlets.data(), mesh.meshlets.data(), 2 * sizeof(Meshlet)), 0);
  ASSERT_EQ(got.vertices.size(), 4U);
  EXPECT_EQ(std::memcmp(got.vertices.data(), mesh.vertices.data(), 4 * sizeof(MeshVertex)), 0);
  EXPECT_EQ(got.meshlet_vertices, mesh.meshlet_vertices);
  EXPECT_EQ(got.meshlet_triangles, mesh.meshlet_triangles);
  EXPECT_EQ(got.meshlet_materials, mesh.meshlet_materials);
  EXPECT_EQ(got.meshlet_lods.size(), 2U);
  EXPECT_EQ(got.vertex_attributes.size(), 4U);
  EXPECT_EQ(got.bounds_max.y, 1.0F);
  EXPECT_EQ(got.leaf_triangles, 2);
  ASSERT_EQ(got.materials.size(), 2U);
  EXPECT_EQ(got.materials[0].name, "body");
  EXPECT_EQ(got.materials[0].base_color_map, "textures/body.kvt");
  EXPECT_EQ(got.materials[1].ior, 1.3F);
  EXPECT_EQ(got.materials[1].specular_color.y, 0.25F);

  // The reader copies a misaligned buffer before reading it in place.
  std::vector<std::byte> shifted(file.size() + 1);
  std::memcpy(shifted.data() + 1, file.data(), file.size());
  EXPECT_TRUE(ReadMesh(std::span(shifted).subspan(1)).ok());

  // A cut file is refused, unless only the builder's trailing padding was cut.
  std::size_t accepted_prefixes = 0;
  for (std::size_t size = 0; size < file.size(); ++size) {
    const ReadResult<Mesh> cut = ReadMesh(std::span(file).first(size));
    if (!cut.ok()) continue;
    ++accepted_prefixes;
    EXPECT_EQ(cut.value.meshlet_triangles, mesh.meshlet_triangles) << size;
    EXPECT_EQ(cut.value.materials.size(), 2U) << size;
  }
  EXPECT_LT(accepted_prefixes, 8U);
}

// What every accepted mesh guarantees to the code that draws it.
void ExpectUsable(const Mesh& mesh, std::size_t flipped) {
  for (const Meshlet& m : mesh.meshlets) {
    ASSERT_LE(std::uint64_t{m.vertex_offset} + m.vertex_count, mesh.meshlet_vertices.size()) << flipped;
    ASSERT_LE(std::uint64_t{m.triangle_offset} + m.triangle_count, mesh.meshlet_triangles.size()) << flipped;
    for (std::uint32_t t = 0; t < m.triangle_count; ++t) {
      const std::uint32_t word = mesh.meshlet_triangles[m.triangle_offset + t];
      for (const std::uint32_t corner : {word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF}) {
        ASSERT_LT(corner, m.vertex_count) << flipped;
      }
    }
  }
  for (const std::uint32_t v : mesh.meshlet_vertices) ASSERT_LT(v, mesh.vertices.size()) << flipped;
  for (const std::uint32_t material : mesh.meshlet_materials) ASSERT_LT(material, mesh.materials.size()) << flipped;
}

TEST(MeshFile, CorruptedBytesNeverYieldAnUnusableMesh) {
  const std::vector<std::byte> file = WriteMesh(SmallMesh());
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (const std::byte flip : {std::byte{0x01}, std::byte{0x80}, std::byte{0xFF}}) {
      std::vector<std::byte> corrupted = file;
      corrupted[at] ^= flip;
      const ReadResult<Mesh> read = ReadMesh(corrupted);
      if (read.ok()) {
        ExpectUsable(read.value, at);
      } else {
        EXPECT_TRUE(read.value.meshlets.empty() && read.value.meshlet_vertices.empty()) << at;
      }
    }
  }
}

TEST(MeshFile, AcceptsEmptyLodsAndAttributes) {
  Mesh mesh = SmallMesh();
  mesh.meshlet_lods.clear();
  mesh.vertex_attributes.clear();
  mesh.meshlet_materials.clear();
  mesh.materials.clear();
  const ReadResult<Mesh> read = ReadMesh(WriteMesh(mesh));
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_TRUE(read.value.meshlet_lods.empty());
  EXPECT_TRUE(read.value.vertex_attributes.empty());
}

TEST(MeshFile, RefusesBrokenMeshes) {
  struct Case {
    const char* name;
    std::function<std::vector<std::byte>()> file;
    const char* error;
  };
  const auto edited = [](std::function<void(Mesh&)> edit) {
    return [edit] {
      Mesh mesh = SmallMesh();
      edit(mesh);
      return WriteMesh(mesh);
    };
  };
  const auto raw = [](std::function<void(RawMesh&)> edit) {
    return [edit] {
      RawMesh mesh;
      edit(mesh);
      return WriteRawMesh(mesh);
    };
  };
  const Case cases[] = {
      {"empty", [] { return std::vector<std::byte>{}; }, "mesh: the file is empty"},
      {"garbage", [] { return std::vector<std::byte>(64, std::byte{0x5A}); }, "mesh: not a valid KMSH buffer"},
      {"skin file", [] { return WriteSkin({}); }, "mesh: not a valid KMSH buffer"},
      {"no bounds", raw([](RawMesh& m) { m.with_bounds = false; }), "mesh: not a valid KMSH buffer"},
      {"version 3", raw([](RawMesh& m) { m.version = 3; }), "mesh: version is 3, expected 2"},
      {"vertex stride 32", raw([](RawMesh& m) { m.vertex_stride = 32; }), "mesh: vertex_stride is 32, expected 16"},
      {"attribute stride 16", raw([](RawMesh& m) { m.attribute_stride = 16; }),
       "mesh: attribute_stride is 16, expected 8"},
      {"17-byte vertices", raw([](RawMesh& m) { m.vertex_blob_bytes = 17; }),
       "mesh: vertices holds 17 bytes, not a multiple of 16"},
      {"attributes short", edited([](Mesh& m) { m.vertex_attributes.pop_back(); }),
       "mesh: 3 vertex attribute records for 4 vertices"},
      {"one material index", edited([](Mesh& m) { m.meshlet_materials.pop_back(); }),
       "mesh: 1 meshlet materials for 2 meshlets"},
      {"material out of range", edited([](Mesh& m) { m.meshlet_materials[1] = 2; }),
       "mesh: meshlet 1 names material 2 of 2"},
      {"lod count", edited([](Mesh& m) { m.meshlet_lods.pop_back(); }), "mesh: 1 meshlet LOD records for 2 meshlets"},
      {"vertex list past end", edited([](Mesh& m) { m.meshlets[1].vertex_count = 4; }),
       "mesh: meshlet 1 ends at vertex entry 7 of 6"},
      {"vertex offset wraps 32 bits", edited([](Mesh& m) { m.meshlets[0].vertex_offset = 0xFFFFFFFE; }),
       "mesh: meshlet 0 ends at vertex entry 4294967297 of 6"},
      {"triangles past end", edited([](Mesh& m) { m.meshlets[1].triangle_offset = 0xFFFFFFFF; }),
       "mesh: meshlet 1 ends at triangle 4294967296 of 2"},
      {"triangle corner past meshlet", edited([](Mesh& m) { m.meshlet_triangles[1] = TriangleWord(0, 3, 2); }),
       "mesh: meshlet 1 triangle 0 uses vertex 3 of 3"},
      {"vertex index past vertices", edited([](Mesh& m) { m.meshlet_vertices[4] = 4; }),
       "mesh: meshlet vertex entry 4 names vertex 4 of 4"},
  };
  for (const Case& c : cases) {
    const std::vector<std::byte> file = c.file();
    const ReadResult<Mesh> read = ReadMesh(file);
    EXPECT_EQ(read.error, c.error) << c.name;
    EXPECT_TRUE(read.value.meshlets.empty() && read.value.vertices.empty()) << c.name;
  }
}

TEST(MeshFile, MaterialFromAnOlderToolTakesDefaults) {
  flatbuffers::FlatBufferBuilder builder;
  const auto name = builder.CreateString("rock");
  fb::MeshMaterialBuilder material(builder);
  material.add_name(name);
  material.add_roughness(0.25F);
  const auto materials = builder.CreateVector(std::vector{material.Finish()});
  const std::vector<std::uint8_t> empty;
  const fb::Vec3 zero(0, 0, 0);
  const auto root = fb::CreateMeshAsset(builder, 2, 48, 16, 48, &zero, &zero, 0, 0, 0, builder.CreateVector(empty),
                                        builder.CreateVector(std::vector<std::uint32_t>{}),
                                        builder.CreateVector(std::vector<std::uint32_t>{}), builder.CreateVector(empty),
                                        builder.CreateVector(empty), 8, builder.CreateVector(empty), 0, materials);
  fb::FinishMeshAssetBuffer(builder, root);
  const ReadResult<Mesh> read = ReadMesh(Bytes(builder));
  ASSERT_TRUE(read.ok()) << read.error;
  ASSERT_EQ(read.value.materials.size(), 1U);
  const MeshMaterial& m = read.value.materials[0];
  EXPECT_EQ(m.name, "rock");
  EXPECT_EQ(m.roughness, 0.25F);
  const MeshMaterial defaults;
  const float got[] = {m.base_color.r, m.base_color.a, m.metallic, m.alpha_cutoff, m.alt_x, m.alt_y, m.alt_z,
                       m.specular, m.specular_color.x, m.specular_color.z, m.ior, m.foliage_w, m.emissive.x};
  const float expected[] = {1, 1, 1, 0.5F, 0.5F, 0.8F, 1, 1, 1, 1, 1.5F, 0, 0};
  for (std::size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i;
  EXPECT_EQ(m.subsurface_profile, defaults.subsurface_profile);
  EXPECT_FALSE(m.foliage_alt);
}

TEST(MeshFile, PacksNormalsOctahedrally) {
  struct Case {
    float n[3];
    std::int16_t u;
    std::int16_t v;
  };
  const Case cases[] = {
      {{0, 0, 1}, 0, 0},        {{0, 0, 0}, 0, 0},          {{1, 0, 0}, 32767, 0},
      {{-1, 0, 0}, -32767, 0},  {{0, -1, 0}, 0, -32767},    {{0, 0, -1}, 32767, 32767},
      {{0.5F, 0.5F, 0}, 16384, 16384},  // 0.5 * 32767 rounds half away from zero
      {{-0.6F, 0, -0.8F}, -32767, 18724},  // folded: (1 - |v|, 1 - |u|) = (-1, 4/7)
  };
  for (const Case& c : cases) {
    const std::uint32_t packed = PackNormal(c.n[0], c.n[1], c.n[2]);
    EXPECT_EQ(static_cast<std::int16_t>(packed & 0xFFFF), c.u) << c.n[0] << " " << c.n[1] << " " << c.n[2];
    EXPECT_EQ(static_cast<std::int16_t>(packed >> 16), c.v) << c.n[0] << " " << c.n[1] << " " << c.n[2];
  }
}

Skin TwoJointSkin() {
  Skin skin;
  skin.joints = {"root", "pelvis"};
  std::array<float, 16> identity{};
  for (int i = 0; i < 4; ++i) identity[i * 5] = 1;
  skin.inverse_bind = {identity, identity};
  skin.inverse_bind[1][13] = -1;  // translation lies in elements 12 to 14
  skin.influences = {Influence{{0, 1, 0, 0}, {40000, 25535, 0, 0}}, Influence{{1, 0, 0, 0}, {65535, 0, 0, 0}}};
  return skin;
}

TEST(SkinFile, ReadsAndRefuses) {
  const ReadResult<Skin> read = ReadSkin(WriteSkin(TwoJointSkin()));
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.joints, (std::vector<std::string>{"root", "pelvis"}));
  ASSERT_EQ(read.value.inverse_bind.size(), 2U);
  EXPECT_EQ(read.value.inverse_bind[1][13], -1.0F);
  ASSERT_EQ(read.value.influences.size(), 2U);
  EXPECT_EQ(read.value.influences[0].weights[1], 25535);

  struct Case {
    const char* name;
    std::function<void(Skin&)> edit;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"unused slots may name any joint", [](Skin& s) { s.influences[1] = {{0, 99, 99, 99}, {65535, 0, 0, 0}}; },
       nullptr},
      {"four weights", [](Skin& s) { s.influences[1] = {{0, 1, 0, 1}, {20000, 20000, 20000, 5535}}; }, nullptr},
      {"sum 65534", [](Skin& s) { s.influences[0].weights[1] = 25534; },
       "skin: influence 0: weights sum to 65534, not 65535"},
      {"weighted joint out of range", [](Skin& s) { s.influences[1] = {{2, 0, 0, 0}, {65535, 0, 0, 0}}; },
       "skin: influence 1: slot 0 names joint 2 of 2"},
      {"fourth joint out of range", [](Skin& s) { s.influences[1] = {{0, 0, 0, 7}, {30000, 30000, 0, 5535}}; },
       "skin: influence 1: slot 3 names joint 7 of 2"},
      {"matrix missing", [](Skin& s) { s.inverse_bind.pop_back(); }, "skin: 16 inverse bind values for 2 joints"},
      {"weights overflow 16 bits", [](Skin& s) { s.influences[0] = {{0, 1, 0, 1}, {65535, 65535, 0, 1}}; },
       "skin: influence 0: weights sum to 131071, not 65535"},
  };
  for (const Case& c : cases) {
    Skin skin = TwoJointSkin();
    c.edit(skin);
    const ReadResult<Skin> result = ReadSkin(WriteSkin(skin));
    EXPECT_EQ(result.error, c.error == nullptr ? "" : c.error) << c.name;
    if (c.error != nullptr) {
      EXPECT_TRUE(result.value.joints.empty()) << c.name;
    }
  }

  // Fields the writer always gets right, broken by hand.
  for (const auto& [version, stride, blob, error] :
       {std::tuple{2, 16, 16, "skin: version is 2, expected 1"},
        std::tuple{1, 12, 16, "skin: influence_stride is 12, expected 16"},
        std::tuple{1, 16, 15, "skin: influences holds 15 bytes, not a multiple of 16"}}) {
    flatbuffers::FlatBufferBuilder builder;
    const auto joints = builder.CreateVectorOfStrings(std::vector<std::string>{"root"});
    const auto matrices = builder.CreateVector(std::vector<float>(16, 0.0F));
    const auto influences = builder.CreateVector(std::vector<std::uint8_t>(static_cast<std::size_t>(blob), 0));
    fb::FinishSkinAssetBuffer(builder, fb::CreateSkinAsset(builder, version, stride, joints, matrices, influences));
    EXPECT_EQ(ReadSkin(Bytes(builder)).error, error);
  }
}

TEST(CollisionFile, BoundsPointCountAndCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::size_t count;
    Vec3f last;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"no points", 0, {}, nullptr},
      {"64 points", 64, {1, 2, 3}, nullptr},
      {"65 points", 65, {1, 2, 3}, "collision: 65 points, at most 64"},
      {"x at 1000", 3, {1000, 0, 0}, nullptr},
      {"z at -1000", 3, {0, 0, -1000}, nullptr},
      {"x at 1000.001", 3, {1000.001F, 0, 0}, "collision: point 2 has coordinate 1000.001 outside [-1000, 1000]"},
      {"NaN", 3, {0, nan, 0}, "collision: point 2 has coordinate nan outside [-1000, 1000]"},
  };
  for (const Case& c : cases) {
    std::vector<Vec3f> points(c.count, Vec3f{-5, 5, 0.5F});
    if (c.count != 0) points.back() = c.last;
    const ReadResult<std::vector<Vec3f>> read = ReadCollision(WriteCollision(points));
    EXPECT_EQ(read.error, c.error == nullptr ? "" : c.error) << c.name;
    EXPECT_EQ(read.value.size(), c.error == nullptr ? c.count : 0) << c.name;
  }

  flatbuffers::FlatBufferBuilder builder;
  fb::FinishCollisionAssetBuffer(builder, fb::CreateCollisionAsset(builder, 0));
  EXPECT_EQ(ReadCollision(Bytes(builder)).error, "collision: version is 0, expected 1");
}

}  // namespace
}  // namespace kemlin::assets
