// The body of both amplification shaders: one thread a draw tile, the visible ones go to
// the mesh shader in the payload.
layout(local_size_x = 32) in;

struct Payload {
  uint tiles[32];
};
taskPayloadSharedEXT Payload payload;
shared uint visible_count;

void EmitVisibleTiles(ClipmapConstants c, mat4 view_projection) {
  if (gl_LocalInvocationIndex == 0u) visible_count = 0u;
  barrier();
  uint t = gl_GlobalInvocationID.x;
  if (DrawTileVisible(c, t)) {
    uint level;
    ivec2 first;
    DrawTile(c, t, level, first);
    vec3 centre = TexelPosition(c, level, first + ivec2(4));
    vec4 clip = view_projection * vec4(centre, 1.0);
    float reach = float(8u << level) * 1.5 + (c.max_height_m - c.min_height_m);
    if (clip.w > -reach) payload.tiles[atomicAdd(visible_count, 1u)] = t;
  }
  barrier();
  EmitMeshTasksEXT(visible_count, 1, 1);
}
