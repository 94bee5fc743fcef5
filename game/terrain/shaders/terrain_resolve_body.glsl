// The body of the three resolve kernels: each pixel of the tile whose visibility carries
// `kind` gets the ground's colour, lit by the sky light layer's sun and sky terms.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, std140) uniform SkyBlock { SkyLayer layer; } heap_sky[];
layout(set = 0, binding = 0, std140) uniform MaterialBlock { MaterialLayer layer; } heap_materials[];
layout(set = 0, binding = 0, std140) uniform CanopyBlock { CanopyLayer layer; } heap_canopy[];
layout(set = 0, binding = 0, std140) uniform LookBlock { GrassLook look; } heap_looks[];
layout(set = 0, binding = 0, rgba16f) uniform image2D heap_hdr_images[];

vec3 GroundAlbedo(ClipmapConstants c, uint layers_used) {
  uint material = TerrainLayerIndex(c, 1u);
  if (material == 0u) return vec3(0.3, 0.28, 0.22);
  MaterialLayer m = heap_materials[nonuniformEXT(material)].layer;
  vec3 sum = vec3(0.0);
  uint n = clamp(min(m.layers, layers_used), 1u, 6u);
  for (uint i = 0u; i < n; ++i) sum += m.mean[i].rgb;
  return sum / float(n);
}

float SkyLight(ClipmapConstants c) {
  uint sky = TerrainLayerIndex(c, 0u);
  if (sky == 0u) return 1.0;
  SkyLayer s = heap_sky[nonuniformEXT(sky)].layer;
  return 1.0 - 0.5 * s.sun_strength;
}

float CanopyShade(ClipmapConstants c) {
  uint canopy = TerrainLayerIndex(c, 2u);
  if (canopy == 0u) return 1.0;
  CanopyLayer l = heap_canopy[nonuniformEXT(canopy)].layer;
  return l.valid != 0u ? l.look.floor_shade : 1.0;
}

void ResolveTile(uint kind, uint layers_used, bool lawn) {
  ClipmapConstants c = Clipmap(TerrainDrawParams());
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  uint visibility = texelFetch(heap_uint_textures[nonuniformEXT(c.vis_buffer.x)], pixel, 0).x;
  if ((visibility >> 28) != kind) return;
  vec3 albedo = GroundAlbedo(c, layers_used);
  if (lawn && c.lawn_look.x != 0u) {
    GrassLook look = heap_looks[nonuniformEXT(c.lawn_look.x)].look;
    albedo = mix(albedo, look.lawn.base, 0.5);
  }
  vec3 colour = albedo * SkyLight(c) * CanopyShade(c);
  imageStore(heap_hdr_images[nonuniformEXT(c.hdr_out.x)], pixel, vec4(colour, 1.0));
}
