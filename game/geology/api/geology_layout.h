// The records the geology kernels read and write, declared once in the common subset of
// C++ and GLSL (libs/shader_common) so that the CPU kernels, the shaders and the GPU tables share one binary
// layout: 32-bit words only, little-endian, no padding. C++ sees them in namespace
// kemlin::geology::shader (api/geology_kernels.h checks every size and offset); a GLSL
// includer declares its buffers with them before it includes geology_body.h.
#ifndef KEMLIN_GEOLOGY_LAYOUT_H
#define KEMLIN_GEOLOGY_LAYOUT_H

#include "libs/shader_common/api/shader_common.h"

#ifdef __cplusplus
namespace kemlin::geology::shader {
using namespace kemlin::shader_common;
#endif

// The constant block, 80 bytes; the CPU kernels read one more word after it, the number of
// points of the dispatch.
struct GeoRules {
  uint foldSeed;
  uint lensSeed;
  uint veinSeed;
  uint strataCount;
  uint veinCount;
  float datumM;
  float dipX;
  float dipZ;
  float foldScaleM;
  float foldAmpM;
  float lensScaleM;
  float tableDepthM;
  float tableDepthPerM;
  uint poreWetRow;
  uint poreDryRow;
  uint humusRow;
  float soilDepthM;
  float soilSlopeLoss;
  float humusTop;
  uint pad;
};

// One bed, top down; row references widened to 32 bits (0xFFFF none).
struct GeoStratum {
  uint row;
  uint weathersTo;
  float thicknessM;
  float thicknessVar;
  float porosity;
};

// One ore vein; haloWiden is -1 and haloShare 0 for a vein without a soil halo.
struct GeoVein {
  uint row;
  uint hostMask;
  float invScaleM;
  float bandLo;
  float bandHi;
  float depthMinM;
  float depthMaxM;
  float grade;
  float haloWiden;
  float haloShare;
};

// The soil properties of one geology row.
struct GeoRow {
  float ph;
  float nutrients;
  float salt;
  float drainage;
  float metal;
};

// A point in metres with the terrain height and slope of its column.
struct GeoPoint {
  float x;
  float y;
  float z;
  float groundM;
  float slope;
};

// Up to four geology rows with their shares in 1/32768; rows 0xFFFF and shares 0 beyond
// count. The first is the main matter whenever count is not 0.
struct GeoMix {
  uint count;
  uint rows[4];
  uint shares[4];
};

// The soil kernel's result, 32 bytes; metalRow is 0xFFFF when no row reads as metal.
struct GeoSoil {
  float ph;
  float nutrients;
  float salt;
  float drainage;
  float metal;
  uint metalRow;
  float metalShare;
  float soilDepthM;
};

#ifdef __cplusplus
}  // namespace kemlin::geology::shader
#endif
#endif
