#pragma once

// The module's store of free bodies and one solver step over it.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/matter/body/api/body_tuning.h"
#include "engine/matter/body/api/free_body.h"

namespace kemlin::matter::body {

// One splash particle's grid cell (side twice the particle spacing), ordered by x, y, z, then
// the particle index.
struct CellEntry {
  std::int64_t cx = 0;
  std::int64_t cy = 0;
  std::int64_t cz = 0;
  std::uint32_t index = 0;
};

// Particles of one splash that landed on one surface in one tick.
struct LandingGroup {
  SurfaceHit hit;
  std::int64_t mass_mg = 0;
  Vec3 mass_position;  // sum of mass (mg, as a double) times position
  Vec3 momentum;       // kg m/s
};

// Per-tick working lists of a splash step, kept between ticks so a steady tick allocates
// nothing.
struct SplashScratch {
  std::vector<Vec3> velocities;
  std::vector<CellEntry> cells;
  std::vector<std::uint32_t> neighbours;
  std::vector<std::uint32_t> starts;  // particle count + 1 offsets into neighbours
  std::vector<double> lambdas;
  std::vector<Vec3> corrections;
  std::vector<std::uint8_t> landed;
  std::vector<LandingGroup> groups;
};

// What one solver step did: the draws and hand-backs for the body step, and counters.
struct StepReport {
  std::vector<DrawRequest> draws;      // in body order
  std::vector<HandBack> hand_backs;    // in body order
  std::uint64_t projections = 0;       // thread constraint projections
  std::uint64_t wobble_updates = 0;    // 12 per blob per tick
  std::uint64_t neighbour_pairs = 0;   // splash neighbour-list entries
  std::uint64_t particles_stepped = 0;
  std::uint64_t bodies_stepped = 0;
  std::uint64_t trace_steps = 0;       // stream trace steps
  std::uint32_t thread_events = 0;     // thread draws that ran out, and pinches
  std::uint32_t blobs_made = 0;
  std::uint32_t splashes = 0;

  // Empties the lists (keeping their storage) and zeroes the counters.
  void Clear();
};

// Storage the solver reuses from tick to tick; no state of the world lives here.
struct SolverScratch {
  std::vector<FreeBody> output;      // the next body list, swapped in at the end of a step
  std::vector<FreeBody> new_bodies;  // bodies made during a step that take new ids
  SplashScratch splash;
  std::vector<double> lambdas;       // a tether's segment multipliers
};

struct BodyWorld {
  std::vector<FreeBody> bodies;  // ascending id at all times
  std::uint32_t next_id = 1;
  std::uint64_t step = 0;        // solver steps
  std::int16_t body_channel = 0;
  std::int16_t flow_channel = 0;
  std::vector<std::int64_t> remainder_mg;  // by matter index: matter waiting to go back
  std::int64_t carried_heat = 0;           // heat waiting to go with the next hand-back
  // Not state: the last step's report and the solver's reused storage.
  StepReport report;
  SolverScratch scratch;
};

// Advances every body by one tick, in list order; `report` is emptied first.
void StepBodies(StepReport& report, BodyWorld& world, const BodyTuning& tuning, const Surface& surface);

// The blob's surface radius (m) along the unit direction `d`.
double ShapeRadius(const FreeBody& body, const Vec3& d);

// Adds an axisymmetric deformation of degree `degree` (2 or 3) about the unit `axis`:
// the shape gains `amount` times the Legendre polynomial of that degree.
void AddZonalWobble(std::array<double, kWobbleCount>& amplitudes, const Vec3& axis, int degree, double amount);

// The twelve real spherical harmonics of degrees 2 and 3 (polar axis z) at the unit `d`.
std::array<double, kWobbleCount> WobbleBasis(const Vec3& d);

// Radius (m) of a sphere of `mass_mg` at `density` kg/m^3; 0 when the density is not above 0.
double VolumeRadius(std::int64_t mass_mg, double density);

}  // namespace kemlin::matter::body
