// The per-frame blocks every shader reads, as the CPU fills them
// (engine/render/api/frame_constants.h holds the same layouts).

struct FrameConstants {
  mat4 view_proj;
  mat4 inv_view_proj;
  vec4 frustum[6];
  vec3 camera_pos_hi;
  float time_s;
  vec3 camera_pos_lo;
  float exposure;
  vec3 sun_dir;
  float sun_angular_radius;
  vec3 sun_radiance;
  uint frame_index;
  vec2 viewport_size;
  vec2 inv_viewport_size;
  uvec2 sky_lighting;
  uvec2 lighting;
  mat4 prev_view_proj;
  float prev_time_s;
  uint motion_pad0;
  uint motion_pad1;
  uint motion_pad2;
};

// Read as a structured buffer (std430).
struct SkyLighting {
  vec4 sun_irradiance;
  vec4 sky_up;
  vec4 sky_horizon;
  vec4 sh[9];
  uint flags;
  uint padding0;
  uint padding1;
  uint padding2;
};

struct FrameLighting {
  uint flags;
  uint shadow_level;
  uvec2 shadow_atlas;
  uvec2 shadow_constants;
  uvec2 ambient_occlusion;
  uvec2 shadow_page_table;
  uvec2 shadow_atlas_uav;
  uvec2 surface_weather;
  uvec2 weather_occlusion;
  uvec2 sky_specular;
  uint sky_specular_mips;
  uint sway_instances;
  uvec2 local_lights;
  uvec2 light_grid;
  uvec2 light_grid_constants;
  uvec2 instance_sway;
  uvec2 cloud_shadow;
  uvec2 reflection_probes;
  vec4 cloud_shadow_map;
  vec4 cloud_shadow_light;
  uvec2 decals;
  uvec2 decal_grid;
  uvec2 decal_constants;
  uvec2 sway_bones;
  uvec2 local_shadow_mask;
  uvec2 local_shadow_atlas;
  uvec2 probe_gi_constants;
  uvec2 probe_irradiance;
  uvec2 probe_visibility;
  uvec2 probe_states;
  uint local_shadow_tile;
  uint local_shadow_padding;
  uvec2 sway_look;
  uvec2 surface_look;
  uvec2 surface_look_padding;
};
