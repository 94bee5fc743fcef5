#include "engine/render/graph/api/graph_lists.h"

namespace kemlin::render::graph {

bool SameTextureDesc(const krhi::TextureDesc& a, const krhi::TextureDesc& b) {
  // Clear colours compare as floats, so a NaN clear value never matches.
  for (std::size_t i = 0; i < a.clear_value.size(); ++i) {
    if (!(a.clear_value[i] == b.clear_value[i])) return false;
  }
  return a.width == b.width && a.height == b.height && a.depth == b.depth &&
         a.array_size == b.array_size && a.mip_levels == b.mip_levels &&
         a.sample_count == b.sample_count && a.sample_quality == b.sample_quality &&
         a.format == b.format && a.dimension == b.dimension && a.debug_name == b.debug_name &&
         a.is_shader_resource == b.is_shader_resource && a.is_render_target == b.is_render_target &&
         a.is_uav == b.is_uav && a.is_typeless == b.is_typeless && a.is_virtual == b.is_virtual &&
         a.has_clear_value == b.has_clear_value &&
         a.shared_resource_flags == b.shared_resource_flags && a.initial_state == b.initial_state &&
         a.keep_initial_state == b.keep_initial_state;
}

bool SameBufferDesc(const krhi::BufferDesc& a, const krhi::BufferDesc& b) {
  return a.byte_size == b.byte_size && a.struct_stride == b.struct_stride &&
         a.max_versions == b.max_versions && a.debug_name == b.debug_name && a.format == b.format &&
         a.can_have_uavs == b.can_have_uavs && a.can_have_typed_views == b.can_have_typed_views &&
         a.can_have_raw_views == b.can_have_raw_views && a.is_vertex_buffer == b.is_vertex_buffer &&
         a.is_index_buffer == b.is_index_buffer && a.is_constant_buffer == b.is_constant_buffer &&
         a.is_draw_indirect_args == b.is_draw_indirect_args &&
         a.is_accel_struct_build_input == b.is_accel_struct_build_input &&
         a.is_accel_struct_storage == b.is_accel_struct_storage &&
         a.is_shader_binding_table == b.is_shader_binding_table && a.is_volatile == b.is_volatile &&
         a.is_virtual == b.is_virtual && a.shared_resource_flags == b.shared_resource_flags &&
         a.initial_state == b.initial_state && a.keep_initial_state == b.keep_initial_state &&
         a.cpu_access == b.cpu_access;
}

}  // namespace kemlin::render::graph
