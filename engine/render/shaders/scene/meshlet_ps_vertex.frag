#version 460
// Vertex path: the triangle is already in the word.
#extension GL_GOOGLE_include_directive : require
#include "engine/render/shaders/scene/meshlet_pixel.glsl"

void main() {
  if (MeshletPixelDropped()) discard;
  out_vis = in_vis;
}
