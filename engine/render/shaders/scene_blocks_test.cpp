#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/render/shaders/scene_blocks.h"
#include "engine/render/shaders/shader_list.h"
#include "libs/testkit/api/spirv_offsets.h"

namespace kemlin::render::blocks {
namespace {

TEST(SceneBlocks, CppOffsetsMatchTheCompiledShader) {
  const auto offsets = testkit::ReadSpirvOffsetLists(shaders::scene_blocks_cs().spirv);
  using S = Scene;
  EXPECT_EQ(offsets.at("Scene"),
            testkit::OffsetList({offsetof(S, meshlets),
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
            testkit::OffsetList({offsetof(V, rows), offsetof(V, feedback), offsetof(V, physical), offsetof(V, feedback_mask),
                        offsetof(V, frame), offsetof(V, tile_shift), offsetof(V, flags)}));
  using C = MaterialTileClassify;
  EXPECT_EQ(offsets.at("MaterialTileClassify"),
            testkit::OffsetList({offsetof(C, vis_buffer), offsetof(C, tiles), offsetof(C, hdr), offsetof(C, flags),
                        offsetof(C, coarse_kinds), offsetof(C, smooth_contrast), offsetof(C, rate_parity),
                        offsetof(C, pad0), offsetof(C, pad1)}));
  using A = AssemblyConstants;
  EXPECT_EQ(offsets.at("AssemblyConstants"),
            testkit::OffsetList({offsetof(A, assemblies), offsetof(A, parts), offsetof(A, instances), offsetof(A, visible),
                        offsetof(A, args), offsetof(A, counters), offsetof(A, draws), offsetof(A, draw_materials),
                        offsetof(A, tasks), offsetof(A, instance_count), offsetof(A, draw_base),
                        offsetof(A, draw_capacity), offsetof(A, task_base), offsetof(A, task_capacity),
                        offsetof(A, lod_error_pixels), offsetof(A, part_pixels), offsetof(A, visible_capacity),
                        offsetof(A, padding0), offsetof(A, padding1)}));
  using M = Meshlet;
  EXPECT_EQ(offsets.at("Meshlet"),
            testkit::OffsetList({offsetof(M, center), offsetof(M, radius), offsetof(M, cone_axis), offsetof(M, cone_cutoff),
                        offsetof(M, vertex_offset), offsetof(M, triangle_offset), offsetof(M, vertex_count),
                        offsetof(M, triangle_count)}));
  using L = MeshletLod;
  EXPECT_EQ(offsets.at("MeshletLod"),
            testkit::OffsetList({offsetof(L, self_center), offsetof(L, self_radius), offsetof(L, parent_center),
                        offsetof(L, parent_radius), offsetof(L, self_error), offsetof(L, parent_error),
                        offsetof(L, refine_page), offsetof(L, page)}));
  EXPECT_EQ(offsets.at("MeshVertex"), testkit::OffsetList({offsetof(MeshVertex, position), offsetof(MeshVertex, normal)}));
  EXPECT_EQ(offsets.at("MeshVertexAttr"),
            testkit::OffsetList({offsetof(MeshVertexAttr, uv), offsetof(MeshVertexAttr, tangent)}));
  using I = Instance;
  EXPECT_EQ(offsets.at("Instance"), testkit::OffsetList({offsetof(I, position_hi), offsetof(I, scale), offsetof(I, position_lo),
                                                offsetof(I, first_meshlet), offsetof(I, rotation)}));
  EXPECT_EQ(offsets.at("InstanceFade"),
            testkit::OffsetList({offsetof(InstanceFade, center), offsetof(InstanceFade, band)}));
  using K = InstanceCull;
  EXPECT_EQ(offsets.at("InstanceCull"),
            testkit::OffsetList({offsetof(K, center), offsetof(K, radius), offsetof(K, first_task), offsetof(K, task_count),
                     offsetof(K, bind_lod_radius), offsetof(K, streamed)}));
  EXPECT_EQ(offsets.at("MeshletTask"), testkit::OffsetList({offsetof(MeshletTask, instance), offsetof(MeshletTask, meshlet)}));
  using G = AssemblyGpu;
  EXPECT_EQ(offsets.at("AssemblyGpu"),
            testkit::OffsetList({offsetof(G, center), offsetof(G, radius), offsetof(G, first_part), offsetof(G, part_count),
                        offsetof(G, proxy_first_meshlet), offsetof(G, proxy_meshlet_count), offsetof(G, proxy_error),
                        offsetof(G, proxy_material_offset), offsetof(G, padding0), offsetof(G, padding1)}));
  using P = AssemblyPartGpu;
  EXPECT_EQ(offsets.at("AssemblyPartGpu"),
            testkit::OffsetList({offsetof(P, position), offsetof(P, scale), offsetof(P, rotation), offsetof(P, center),
                        offsetof(P, radius), offsetof(P, first_meshlet), offsetof(P, meshlet_count),
                        offsetof(P, material_offset), offsetof(P, padding)}));
  using N = AssemblyInstanceGpu;
  EXPECT_EQ(offsets.at("AssemblyInstanceGpu"),
            testkit::OffsetList({offsetof(N, position_hi), offsetof(N, scale), offsetof(N, position_lo), offsetof(N, assembly),
                        offsetof(N, rotation), offsetof(N, material_base), offsetof(N, padding0),
                        offsetof(N, padding1), offsetof(N, padding2)}));
}

}  // namespace
}  // namespace kemlin::render::blocks
