#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/render/shaders/scene_blocks.h"
#include "engine/render/shaders/shader_list.h"

namespace kemlin::render::blocks {
namespace {

// Member offsets of every struct the module decorates, by name, read from its OpName and
// OpMemberDecorate Offset instructions.
std::map<std::string, std::vector<std::uint32_t>> MemberOffsets(std::span<const std::byte> code) {
  std::vector<std::uint32_t> words(code.size() / 4);
  std::memcpy(words.data(), code.data(), words.size() * 4);
  std::map<std::uint32_t, std::string> names;
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> offsets;
  for (std::size_t at = 5; at < words.size();) {
    const std::uint32_t count = words[at] >> 16, opcode = words[at] & 0xFFFF;
    if (count == 0) break;
    if (opcode == 5) names[words[at + 1]] = reinterpret_cast<const char*>(&words[at + 2]);
    if (opcode == 72 && words[at + 3] == 35) offsets[words[at + 1]][words[at + 2]] = words[at + 4];
    at += count;
  }
  std::map<std::string, std::vector<std::uint32_t>> result;
  for (const auto& [id, members] : offsets) {
    for (const auto& [member, offset] : members) result[names[id]].push_back(offset);
  }
  return result;
}

std::vector<std::uint32_t> Offsets(std::initializer_list<std::size_t> offsets) {
  std::vector<std::uint32_t> list;
  for (std::size_t offset : offsets) list.push_back(static_cast<std::uint32_t>(offset));
  return list;
}

TEST(SceneBlocks, CppOffsetsMatchTheCompiledShader) {
  const auto offsets = MemberOffsets(shaders::scene_blocks_cs().spirv);
  using S = Scene;
  EXPECT_EQ(offsets.at("Scene"),
            Offsets({offsetof(S, meshlets),
                        offsetof(S, vertex_indices),
                        offsetof(S, triangles),
                        offsetof(S, vertices),
                        offsetof(S, instances),
                        offsetof(S, tasks),
                        offsetof(S, task_count),
                        offsetof(S, material_shading),
                        offsetof(S, dynamic),
                        offsetof(S, padding2),
                        offsetof(S, draw_args),
                        offsetof(S, draw_tasks_rw),
                        offsetof(S, draw_tasks),
                        offsetof(S, lods),
                        offsetof(S, hiz),
                        offsetof(S, visibility),
                        offsetof(S, hiz_size),
                        offsetof(S, phase),
                        offsetof(S, hiz_mips),
                        offsetof(S, stats),
                        offsetof(S, lod_error_pixels),
                        offsetof(S, shadow_texel_m),
                        offsetof(S, attributes),
                        offsetof(S, meshlet_materials),
                        offsetof(S, instance_materials),
                        offsetof(S, materials),
                        offsetof(S, vis_buffer),
                        offsetof(S, hdr_out),
                        offsetof(S, ambient_occlusion),
                        offsetof(S, ao_size),
                        offsetof(S, indirect_diffuse),
                        offsetof(S, stream_requests),
                        offsetof(S, stream_pages),
                        offsetof(S, stream_max_requests),
                        offsetof(S, reflections),
                        offsetof(S, virtual_textures),
                        offsetof(S, subsurface_diffuse),
                        offsetof(S, subsurface_params),
                        offsetof(S, assembly_counters),
                        offsetof(S, dynamic_task_base),
                        offsetof(S, dynamic_task_capacity),
                        offsetof(S, sway_table_rw),
                        offsetof(S, sway_cache_rw),
                        offsetof(S, sway_table),
                        offsetof(S, sway_cache),
                        offsetof(S, sway_capacity),
                        offsetof(S, sway_table_mask),
                        offsetof(S, material_tiles),
                        offsetof(S, capture_normal),
                        offsetof(S, capture_emissive),
                        offsetof(S, guide_diffuse_albedo),
                        offsetof(S, guide_specular_albedo),
                        offsetof(S, guide_normal_roughness),
                        offsetof(S, ray_indirect_diffuse),
                        offsetof(S, instance_fades),
                        offsetof(S, fade_instances),
                        offsetof(S, padding3),
                        offsetof(S, instance_cull),
                        offsetof(S, static_tasks_rw),
                        offsetof(S, static_tasks),
                        offsetof(S, static_args),
                        offsetof(S, instance_slots),
                        offsetof(S, static_culled),
                        offsetof(S, instance_visibility),
                        offsetof(S, instance_listed),
                        offsetof(S, instance_group_tasks),
                        offsetof(S, contact_shadows)}));
  using V = VtContext;
  EXPECT_EQ(offsets.at("VtContext"),
            Offsets({offsetof(V, rows), offsetof(V, feedback), offsetof(V, physical), offsetof(V, feedback_mask),
                        offsetof(V, frame), offsetof(V, tile_shift), offsetof(V, flags)}));
  using C = MaterialTileClassify;
  EXPECT_EQ(offsets.at("MaterialTileClassify"),
            Offsets({offsetof(C, vis_buffer), offsetof(C, tiles), offsetof(C, hdr), offsetof(C, flags),
                        offsetof(C, coarse_kinds), offsetof(C, smooth_contrast), offsetof(C, rate_parity),
                        offsetof(C, pad0), offsetof(C, pad1)}));
  using A = AssemblyConstants;
  EXPECT_EQ(offsets.at("AssemblyConstants"),
            Offsets({offsetof(A, assemblies), offsetof(A, parts), offsetof(A, instances), offsetof(A, visible),
                        offsetof(A, args), offsetof(A, counters), offsetof(A, draws), offsetof(A, draw_materials),
                        offsetof(A, tasks), offsetof(A, instance_count), offsetof(A, draw_base),
                        offsetof(A, draw_capacity), offsetof(A, task_base), offsetof(A, task_capacity),
                        offsetof(A, lod_error_pixels), offsetof(A, part_pixels), offsetof(A, visible_capacity),
                        offsetof(A, padding0), offsetof(A, padding1)}));
  using M = Meshlet;
  EXPECT_EQ(offsets.at("Meshlet"),
            Offsets({offsetof(M, center), offsetof(M, radius), offsetof(M, cone_axis), offsetof(M, cone_cutoff),
                        offsetof(M, vertex_offset), offsetof(M, triangle_offset), offsetof(M, vertex_count),
                        offsetof(M, triangle_count)}));
  using L = MeshletLod;
  EXPECT_EQ(offsets.at("MeshletLod"),
            Offsets({offsetof(L, self_center), offsetof(L, self_radius), offsetof(L, parent_center),
                        offsetof(L, parent_radius), offsetof(L, self_error), offsetof(L, parent_error),
                        offsetof(L, refine_page), offsetof(L, page)}));
  EXPECT_EQ(offsets.at("MeshVertex"), Offsets({offsetof(MeshVertex, position), offsetof(MeshVertex, normal)}));
  EXPECT_EQ(offsets.at("MeshVertexAttr"),
            Offsets({offsetof(MeshVertexAttr, uv), offsetof(MeshVertexAttr, tangent)}));
  using I = Instance;
  EXPECT_EQ(offsets.at("Instance"), Offsets({offsetof(I, position_hi), offsetof(I, scale), offsetof(I, position_lo),
                                                offsetof(I, first_meshlet), offsetof(I, rotation)}));
  EXPECT_EQ(offsets.at("InstanceFade"),
            Offsets({offsetof(InstanceFade, center), offsetof(InstanceFade, band)}));
  using G = AssemblyGpu;
  EXPECT_EQ(offsets.at("AssemblyGpu"),
            Offsets({offsetof(G, center), offsetof(G, radius), offsetof(G, first_part), offsetof(G, part_count),
                        offsetof(G, proxy_first_meshlet), offsetof(G, proxy_meshlet_count), offsetof(G, proxy_error),
                        offsetof(G, proxy_material_offset), offsetof(G, padding0), offsetof(G, padding1)}));
  using P = AssemblyPartGpu;
  EXPECT_EQ(offsets.at("AssemblyPartGpu"),
            Offsets({offsetof(P, position), offsetof(P, scale), offsetof(P, rotation), offsetof(P, center),
                        offsetof(P, radius), offsetof(P, first_meshlet), offsetof(P, meshlet_count),
                        offsetof(P, material_offset), offsetof(P, padding)}));
  using N = AssemblyInstanceGpu;
  EXPECT_EQ(offsets.at("AssemblyInstanceGpu"),
            Offsets({offsetof(N, position_hi), offsetof(N, scale), offsetof(N, position_lo), offsetof(N, assembly),
                        offsetof(N, rotation), offsetof(N, material_base), offsetof(N, padding0),
                        offsetof(N, padding1), offsetof(N, padding2)}));
}

}  // namespace
}  // namespace kemlin::render::blocks
