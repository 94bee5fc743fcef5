#version 460
// The scene capture's resolve: one thread per pixel of the capture's visibility target. The
// pixel's triangle is rebuilt from its visibility word, interpolated perspective-correct at
// the pixel centre, and its surface written to the caller's albedo (with the distance to
// the camera), normal-and-roughness and emissive targets. Pixels without a surface keep
// their cleared zeros.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/scene_bindings.glsl"
#include "engine/render/shaders/scene/scene_material.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

// The surface-look constants as std140 words: hue_variation at byte 0.
layout(set = 0, binding = 0, std140) uniform SurfaceLookBlock { vec4 words[6]; } surface_look_blocks[];
const uint kLightingFlagSurfaceLook = 0x1000u;

vec3 HueVariation() {
  if (FRAME.lighting.x == 0u || (LIGHTING.flags & kLightingFlagSurfaceLook) == 0u || LIGHTING.surface_look.x == 0u)
    return MeshletHueVariationDefault();
  return surface_look_blocks[nonuniformEXT(LIGHTING.surface_look.x)].words[0].xyz;
}

void main() {
  uvec2 xy = gl_GlobalInvocationID.xy;
  if (float(xy.x) >= FRAME.viewport_size.x || float(xy.y) >= FRAME.viewport_size.y) return;
  if (SCENE.vis_buffer.x == 0u || SCENE.hdr_out.x == 0u || SCENE.capture_normal.x == 0u ||
      SCENE.capture_emissive.x == 0u)
    return;
  ivec2 at = ivec2(xy);
  uint word = texelFetch(utextures[nonuniformEXT(SCENE.vis_buffer.x)], at, 0).x;
  if (!SceneVisibilitySurface(word)) return;
  uint task = SceneVisibilityTask(word);
  uint triangle = SceneVisibilityTriangle(word);
  uvec2 pair = SceneTask(task);
  Instance I = SceneInstance(pair.x);
  uint m = I.first_meshlet + pair.y;
  Meshlet M = SceneMeshlet(m);
  uint packed = word_buffers[nonuniformEXT(SCENE.triangles.x)].items[M.triangle_offset + triangle];

  vec3 P[3];
  vec4 clip[3];
  vec3 normal[3];
  vec2 uv[3];
  for (uint j = 0u; j < 3u; ++j) {
    uint corner = MeshletTriangleCorner(packed, j);
    uint index = word_buffers[nonuniformEXT(SCENE.vertex_indices.x)].items[M.vertex_offset + corner];
    MeshVertex vertex = vertex_buffers[nonuniformEXT(SCENE.vertices.x)].items[index];
    P[j] = SceneRelativeOf(I, vertex.position);
    clip[j] = SceneClipOf(P[j], SceneViewRow(0u), SceneViewRow(1u), SceneViewRow(2u), SceneViewRow(3u));
    normal[j] = SceneDecodeNormal(vertex.normal);
    uv[j] = unpackHalf2x16(attr_buffers[nonuniformEXT(SCENE.attributes.x)].items[index].uv);
  }
  vec2 step_size = 2.0 * FRAME.inv_viewport_size;
  float px = (float(xy.x) + 0.5) * step_size.x - 1.0;
  float py = 1.0 - (float(xy.y) + 0.5) * step_size.y;
  SceneBarycentrics b = SceneBarycentricsOf(clip[0], clip[1], clip[2], px, py, step_size.x, step_size.y);
  vec3 S = P[0] * b.lambda.x + P[1] * b.lambda.y + P[2] * b.lambda.z;
  vec3 N = normalize(SceneRotate(I.rotation, normal[0] * b.lambda.x + normal[1] * b.lambda.y + normal[2] * b.lambda.z));
  vec2 surface_uv = uv[0] * b.lambda.x + uv[1] * b.lambda.y + uv[2] * b.lambda.z;

  // Without the material table every surface is a rough grey; with it, the record's own
  // factors (its maps are not sampled yet, so the normal stays the geometric one).
  vec3 colour = vec3(0.5);
  float roughness = 0.9;
  float metallic = 0.0;
  float occlusion = 1.0;
  vec3 emission = vec3(0.0);
  MaterialRecord material;
  if (SceneMaterial(SceneMaterialOf(pair.x, m), material)) {
    colour = material.base_color.rgb;
    roughness = material.roughness;
    metallic = material.metallic;
    emission = material.emissive;
    uint seed = MeshletVariationSeed(I.position_hi, I.position_lo);
    float hue = MeshletUnitBytes(material.foliage).w;
    if (hue > 0.0) colour = MeshletFoliageHue(colour, hue, seed, HueVariation());
    if ((material.flags & kMaterialLeaves) != 0u) {
      MeshletLeafSurface leaf = MeshletLeafSurfaceOf(colour, roughness, occlusion, surface_uv.x, surface_uv.y, seed,
                                                     material.leaf_dry, material.leaf_underside, material.leaf_shade);
      colour = leaf.colour;
      roughness = leaf.roughness;
      occlusion = leaf.occlusion;
    }
  }
  MeshletCaptureTexels texels = MeshletCaptureTexelsOf(colour, metallic, occlusion, length(S), N, roughness, emission);
  imageStore(images_rgba16f[nonuniformEXT(SCENE.hdr_out.x)], at, texels.albedo);
  imageStore(images_rgba16f[nonuniformEXT(SCENE.capture_normal.x)], at, texels.normal);
  imageStore(images_rgba16f[nonuniformEXT(SCENE.capture_emissive.x)], at, texels.emissive);
}
