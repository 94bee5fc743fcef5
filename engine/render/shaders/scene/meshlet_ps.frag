#version 460
// Mesh path: the primitive index completes the word.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/meshlet_pixel.glsl"

void main() {
  if (MeshletPixelDropped()) discard;
  out_vis = in_vis | (uint(gl_PrimitiveID) & 0x7Fu);
}
