// The sky bake's constant record, shared by its two kernels and the producer (std140).
#ifndef KEMLIN_GAME_TERRAIN_SKY_LIGHT_SHADERS_SKY_RECORDS_H
#define KEMLIN_GAME_TERRAIN_SKY_LIGHT_SHADERS_SKY_RECORDS_H

#include "game/terrain/shaders/terrain_records.h"

#ifdef __cplusplus
namespace kemlin::terrain::gpu {
#endif

struct SkyBake {
  KT_HANDLE clipmap;       // terrain constants
  KT_HANDLE sky;           // writable
  KT_HANDLE horizon;       // writable
  KT_HANDLE baked_height;  // writable
  KT_HANDLE tiles;
  uint tile_count;
  uint pad;
  KT_EQ(SkyBake)
};

#ifdef __cplusplus
static_assert(sizeof(SkyBake) == 48 && offsetof(SkyBake, tile_count) == 40);
}  // namespace kemlin::terrain::gpu
#endif

#endif
