// The body of both grass resolves: pixels of `kind` get the lawn colour of the look.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

// The resolve constants the grass pass fills each frame.
struct GrassResolveConstants {
  uvec2 blades;
  uvec2 vis_buffer;
  uvec2 hdr_out;
  uvec2 ambient_occlusion;
  uvec2 ao_size;
  uvec2 indirect_diffuse;
  uvec2 material_tiles;
  uvec2 look;
  float radius_m;
  uint vis_kind;
  uvec2 surface_motion;
  uvec2 reactive;
};
layout(set = 0, binding = 0, std140) uniform GrassResolveBlock { GrassResolveConstants c; } heap_grass_resolves[];
layout(set = 0, binding = 0, rgba16f) uniform image2D heap_hdr_images[];

void ResolveLawn(float tip_mix) {
  GrassResolveConstants c = heap_grass_resolves[nonuniformEXT(push.pass.x)].c;
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  uint visibility = texelFetch(heap_uint_textures[nonuniformEXT(c.vis_buffer.x)], pixel, 0).x;
  if ((visibility >> 28) != c.vis_kind) return;
  GrassLook look = heap_grass_looks[nonuniformEXT(c.look.x)].look;
  vec3 colour = mix(look.lawn.base, look.lawn.lush, tip_mix) * look.lawn.shade_base;
  imageStore(heap_hdr_images[nonuniformEXT(c.hdr_out.x)], pixel, vec4(colour, 1.0));
}
