// The material resolve of the meshlet scene: one thread per work-list entry of material
// kind 0. The pixel's triangle is rebuilt from its visibility word (corners from the sway
// cache when its task swayed), interpolated perspective-correct at the shading point, lit
// and written to the HDR target; the guide variant also writes the ray guides.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/scene_bindings.glsl"
#include "engine/render/shaders/scene/scene_material.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

// "material tiles": entry counts per kind at word 48, first entries at word 56, entries
// from word 72.
const uint kTilesCountWord = 48u;
const uint kTilesFirstWord = 56u;
const uint kTilesEntryWord = 72u;
const float kPi = 3.14159265;

void main() {
  uint tiles = SCENE.material_tiles.x;
  if (tiles == 0u || SCENE.vis_buffer.x == 0u || SCENE.hdr_out.x == 0u) return;
  uint e = MeshletResolveEntry(gl_WorkGroupID.x, gl_LocalInvocationID.x, gl_LocalInvocationID.y);
  if (e >= word_buffers[nonuniformEXT(tiles)].items[kTilesCountWord]) return;
  uint entry = word_buffers[nonuniformEXT(tiles)].items[kTilesEntryWord + word_buffers[nonuniformEXT(tiles)].items[kTilesFirstWord] + e];
  MeshletResolvePixel pixel = MeshletResolvePixelOf(entry);
  if (float(pixel.x) >= FRAME.viewport_size.x || float(pixel.y) >= FRAME.viewport_size.y) return;
  ivec2 at = ivec2(pixel.x, pixel.y);
  uint word = texelFetch(utextures[nonuniformEXT(SCENE.vis_buffer.x)], at, 0).x;
  if (!SceneVisibilitySurface(word)) return;
  uint task = SceneVisibilityTask(word);
  uint triangle = SceneVisibilityTriangle(word);
  uvec2 pair = SceneTask(task);
  Instance I = SceneInstance(pair.x);
  uint m = I.first_meshlet + pair.y;
  Meshlet M = SceneMeshlet(m);
  uint packed = word_buffers[nonuniformEXT(SCENE.triangles.x)].items[M.triangle_offset + triangle];
  uint sway = SceneSwayFind(task);

  vec4 clip[3];
  vec3 normal[3];
  vec2 uv[3];
  for (uint j = 0u; j < 3u; ++j) {
    uint corner = MeshletTriangleCorner(packed, j);
    uint index = word_buffers[nonuniformEXT(SCENE.vertex_indices.x)].items[M.vertex_offset + corner];
    MeshVertex vertex = vertex_buffers[nonuniformEXT(SCENE.vertices.x)].items[index];
    vec3 p = vertex.position;
    if (sway != 0u)
      p = float4_buffers[nonuniformEXT(SCENE.sway_cache.x)].items[(sway - 1u) * kMeshletMaxVertices + corner].xyz;
    clip[j] = SceneClipOf(SceneRelativeOf(I, p), SceneViewRow(0u), SceneViewRow(1u), SceneViewRow(2u), SceneViewRow(3u));
    normal[j] = SceneDecodeNormal(vertex.normal);
    uv[j] = unpackHalf2x16(attr_buffers[nonuniformEXT(SCENE.attributes.x)].items[index].uv);
  }
  vec2 step_size = 2.0 * FRAME.inv_viewport_size;
  float px = pixel.shade_x * step_size.x - 1.0;
  float py = 1.0 - pixel.shade_y * step_size.y;
  SceneBarycentrics b = SceneBarycentricsOf(clip[0], clip[1], clip[2], px, py, step_size.x, step_size.y);
  vec3 n = normal[0] * b.lambda.x + normal[1] * b.lambda.y + normal[2] * b.lambda.z;
  vec3 N = normalize(SceneRotate(I.rotation, n));

  // Without the material table every surface is a rough grey; with it, the record's own
  // factors (its maps are not sampled yet).
  vec3 albedo = vec3(0.5);
  float roughness = 0.9;
  float metallic = 0.0;
  vec3 emission = vec3(0.0);
  MaterialRecord material;
  if (SceneMaterial(SceneMaterialOf(pair.x, m), material)) {
    albedo = material.base_color.rgb;
    roughness = material.roughness;
    metallic = material.metallic;
    emission = material.emissive;
  }
  vec3 diffuse = albedo * (1.0 - metallic);
  vec3 specular = mix(vec3(0.04), albedo, metallic);
  float occlusion = 1.0;
  if (SCENE.ambient_occlusion.x != 0u && SCENE.ao_size.x != 0u && SCENE.ao_size.y != 0u) {
    ivec2 ao_at = ivec2(vec2(at) * vec2(SCENE.ao_size) / FRAME.viewport_size);
    occlusion = texelFetch(textures[nonuniformEXT(SCENE.ambient_occlusion.x)], ao_at, 0).x;
  }
  vec3 ambient = vec3(0.0);
  if (FRAME.sky_lighting.x != 0u) ambient = sky_buffers[nonuniformEXT(FRAME.sky_lighting.x)].items[0].sky_up.rgb;
  vec3 colour = diffuse / kPi * (FRAME.sun_radiance * max(dot(N, FRAME.sun_dir), 0.0)) + diffuse * ambient * occlusion +
                emission;
  imageStore(images_rgba16f[nonuniformEXT(SCENE.hdr_out.x)], at, vec4(colour, 1.0));
#ifdef MESHLET_RESOLVE_GUIDES
  if (SCENE.guide_diffuse_albedo.x != 0u) {
    imageStore(images_rgba16f[nonuniformEXT(SCENE.guide_diffuse_albedo.x)], at, vec4(diffuse, 1.0));
    imageStore(images_rgba16f[nonuniformEXT(SCENE.guide_specular_albedo.x)], at, vec4(specular, 1.0));
    imageStore(images_rgba16f[nonuniformEXT(SCENE.guide_normal_roughness.x)], at, vec4(N * 0.5 + 0.5, roughness));
  }
#endif
}
