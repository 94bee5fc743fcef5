#pragma once

// A cave's pieces in cave-local metres (origin at the entrance, x east, y up, z north),
// planned from a seed and the cave shape data: a mouth capsule, a 16-capsule tunnel along a
// Catmull-Rom spline, one ellipsoidal chamber, 16 stalactites and 9 stalagmites, and the
// bounds around them. The records are copied unchanged into the sample kernel's primitive
// list, so their layout is fixed.

#include <array>
#include <cstdint>
#include <vector>

namespace kemlin::caves {

// Points within a radius running linearly from ra at a to rb at b of the segment a-b.
struct CaveCapsule {
  float a[3];
  float ra;
  float b[3];
  float rb;
};
static_assert(sizeof(CaveCapsule) == 32);

struct CaveEllipsoid {
  float centre[3];
  float spare0;
  float radii[3];
  float spare1;
};
static_assert(sizeof(CaveEllipsoid) == 32);

struct CavePlan {
  std::uint64_t seed = 0;
  std::vector<CaveCapsule> capsules;     // [0] the mouth, then the tunnel in spline order
  std::vector<CaveEllipsoid> chambers;   // one
  std::vector<CaveCapsule> spikes;       // stalactites, then stalagmites
  float blend_m = 0;
  float noise_m = 0;
  float noise_scale_m = 0;
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
};

// The cave shape file as a flat record of 59 floats in field order; an absent sub-table
// reads as zeros.
struct CaveRange {
  float min, max;
};
struct CaveKnot {
  float along, lateral_m, depth;
};
struct CaveSpikes {
  CaveRange spread, length_m, base_m;
  float base_pad_m, embed_m, tip_m;
};
struct CaveShapeValues {
  float depth_m, length_m;
  float mouth_start_ahead_m, mouth_start_up_m, mouth_end_ahead_m, mouth_end_up_m;
  float mouth_radius_start_m, mouth_radius_end_m;
  CaveKnot knot_a, knot_b, knot_c;
  float end_depth, tail_m;
  CaveRange tunnel_radius_m, chamber_x_m, chamber_y_m, chamber_z_m;
  float chamber_ahead, chamber_lift;
  CaveSpikes stalactites, stalagmites;
  float blend_m, noise_m, noise_scale_m, lip_lift_m, lip_m, hole_m;
  float mouth_lo_x_m, mouth_lo_y_m, mouth_lo_z_m, mouth_hi_x_m, mouth_hi_y_m, mouth_hi_z_m;
};
static_assert(sizeof(CaveShapeValues) == 59 * sizeof(float));

// The shape as now published (built in, or the last accepted edit of cave_shape.json).
CaveShapeValues ReadCaveShape();

// The plan of a site from the current shape. Depth or length of 0 or less take the shape's.
CavePlan PlanCave(std::uint64_t seed, float yaw_deg, float depth_m, float length_m);
// The same from given shape values; `draws`, when given, receives the number of random
// draws the plan took.
CavePlan PlanCave(const CaveShapeValues& shape, std::uint64_t seed, float yaw_deg, float depth_m, float length_m,
                  std::uint64_t* draws = nullptr);

// The tunnel's control points P0 .. P6 (cave-local metres), which steer the spline.
std::array<std::array<float, 3>, 7> CaveControlPoints(const CaveShapeValues& shape, std::uint64_t seed, float yaw_deg,
                                                      float depth_m, float length_m);

// Draw k (1, 2, ...) of a plan's random stream: the top 24 bits of SplitMix64 as [0, 1).
float CaveDraw(std::uint64_t seed, std::uint64_t k);

}  // namespace kemlin::caves
