// The body of both cull kernels: one group of 256 threads walks every draw tile and
// appends the visible ones, one instance each, to "TerrainDrawTiles".
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

void CullTiles(TerrainDraw d, ClipmapConstants c, mat4 view_projection) {
  uint total = c.level_count * kDrawTilesPerLevel;
  for (uint t = gl_LocalInvocationIndex; t < total; t += 256u) {
    if (!DrawTileVisible(c, t)) continue;
    uint level;
    ivec2 first;
    DrawTile(c, t, level, first);
    vec4 clip = view_projection * vec4(TexelPosition(c, level, first + ivec2(4)), 1.0);
    float reach = float(8u << level) * 1.5 + (c.max_height_m - c.min_height_m);
    if (clip.w <= -reach) continue;
    uint slot = atomicAdd(heap_words[nonuniformEXT(d.draw_args.x)].words[1], 1u);
    heap_words[nonuniformEXT(d.draw_tiles_rw.x)].words[slot] = t;
  }
}
