// Fuzzes the FlatBuffers asset readers (mesh, skin, collision) with any bytes, in place
// and one byte off alignment. What a reader accepts must be safe for the code that draws
// it, and must write back into a file that reads back the same.

#include "engine/assets/api/mesh_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace kemlin::assets;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckMesh(const Mesh& mesh) {
  for (const Meshlet& m : mesh.meshlets) {
    Require(std::uint64_t{m.vertex_offset} + m.vertex_count <= mesh.meshlet_vertices.size());
    Require(std::uint64_t{m.triangle_offset} + m.triangle_count <= mesh.meshlet_triangles.size());
    for (std::uint32_t t = 0; t < m.triangle_count; ++t) {
      const std::uint32_t word = mesh.meshlet_triangles[m.triangle_offset + t];
      for (const std::uint32_t corner : {word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF}) {
        Require(corner < m.vertex_count);
      }
    }
  }
  for (const std::uint32_t v : mesh.meshlet_vertices) Require(v < mesh.vertices.size());
  for (const std::uint32_t material : mesh.meshlet_materials) Require(material < mesh.materials.size());
}

void ReadAll(std::span<const std::byte> bytes) {
  const ReadResult<Mesh> mesh = ReadMesh(bytes);
  if (mesh.ok()) {
    CheckMesh(mesh.value);
    const ReadResult<Mesh> again = ReadMesh(WriteMesh(mesh.value));
    Require(again.ok());
    Require(again.value.vertices.size() == mesh.value.vertices.size());
    Require(again.value.meshlets.size() == mesh.value.meshlets.size());
    Require(again.value.meshlet_triangles == mesh.value.meshlet_triangles);
  }
  const ReadResult<Skin> skin = ReadSkin(bytes);
  if (skin.ok()) {
    const ReadResult<Skin> again = ReadSkin(WriteSkin(skin.value));
    Require(again.ok() && again.value.joints == skin.value.joints);
  }
  const ReadResult<std::vector<Vec3f>> collision = ReadCollision(bytes);
  if (collision.ok()) {
    const ReadResult<std::vector<Vec3f>> again = ReadCollision(WriteCollision(collision.value));
    Require(again.ok() && again.value.size() == collision.value.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::byte> copy(size + 1);
  if (size != 0) std::memcpy(copy.data() + 1, data, size);
  ReadAll(std::span<const std::byte>(copy).subspan(1));
  ReadAll(std::as_bytes(std::span(data, size)));
  return 0;
}
